#include "lib/orvo-server-core/core/flog/kafka_sink.h"

#include "lib/metrics/server_metrics.h"

namespace flog {

namespace {

// A synchronous send that cannot be delivered ends with an error after this
// long instead of librdkafka's five minutes, since the log call waits for it.
constexpr const char* kMessageTimeoutMs = "10000";

// Each send waits for its own delivery, so there is nothing to batch: hand a
// message to the broker at once instead of lingering for companions.
constexpr const char* kLingerMs = "0";

// The outcome of one send, filled in by the delivery report.
struct Delivery {
  bool done = false;
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
};

void OnDelivery(rd_kafka_t*, const rd_kafka_message_t* msg, void*) {
  auto* delivery = static_cast<Delivery*>(msg->_private);
  if (delivery == nullptr) {  // an asynchronous line
    if (msg->err != RD_KAFKA_RESP_ERR_NO_ERROR)
      metrics::Server().kafka_errors.Inc();
    return;
  }
  delivery->err = msg->err;
  delivery->done = true;
}

std::string Join(const std::vector<std::string>& addrs) {
  std::string out;
  for (const std::string& a : addrs) {
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

bool Set(rd_kafka_conf_t* conf, const char* name, const std::string& value,
         std::string* error) {
  char errstr[512];
  if (rd_kafka_conf_set(conf, name, value.c_str(), errstr, sizeof errstr) !=
      RD_KAFKA_CONF_OK) {
    *error = errstr;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LogKafka> LogKafka::Connect(
    const core_conf::LogKafkaConfig& cfg,
    std::chrono::milliseconds connect_timeout, std::string* error) {
  const std::string brokers = Join(cfg.Addrs);
  if (brokers.empty()) {
    *error = "no broker addresses";
    return nullptr;
  }
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  if (!Set(conf, "bootstrap.servers", brokers, error) ||
      !Set(conf, "acks", "all", error) ||
      !Set(conf, "message.timeout.ms", kMessageTimeoutMs, error) ||
      !Set(conf, "linger.ms", kLingerMs, error) ||
      !Set(conf, "queue.buffering.max.messages",
           std::to_string(kAsyncQueueMessages), error)) {
    rd_kafka_conf_destroy(conf);
    return nullptr;
  }
  rd_kafka_conf_set_dr_msg_cb(conf, OnDelivery);
  char errstr[512];
  rd_kafka_t* producer =
      rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (producer == nullptr) {
    rd_kafka_conf_destroy(conf);  // still ours when rd_kafka_new fails
    *error = errstr;
    return nullptr;
  }
  // The producer connects lazily; asking for metadata proves a broker answers.
  const rd_kafka_metadata_t* metadata = nullptr;
  const rd_kafka_resp_err_t err =
      rd_kafka_metadata(producer, 0, nullptr, &metadata,
                        static_cast<int>(connect_timeout.count()));
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    *error = "no broker of " + brokers + " answered: " + rd_kafka_err2str(err);
    rd_kafka_destroy(producer);
    return nullptr;
  }
  rd_kafka_metadata_destroy(metadata);
  return std::unique_ptr<LogKafka>(
      new LogKafka(producer, cfg.Topic, cfg.Partition, cfg.Async));
}

LogKafka::LogKafka(rd_kafka_t* producer, std::string topic, int32_t partition,
                   bool async)
    : async_(async),
      Producer(producer),
      Topic(std::move(topic)),
      Partition(partition) {
  if (async_) {
    poller_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed))
        rd_kafka_poll(Producer, 100);
    });
  }
}

LogKafka::~LogKafka() {
  if (poller_.joinable()) {
    stop_ = true;
    poller_.join();
  }
  rd_kafka_flush(Producer, 5000);
  rd_kafka_destroy(Producer);
}

bool LogKafka::WriteAsync(std::string_view line, std::string* error) {
  const rd_kafka_resp_err_t err = rd_kafka_producev(
      Producer, RD_KAFKA_V_TOPIC(Topic.c_str()),
      RD_KAFKA_V_PARTITION(Partition), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
      RD_KAFKA_V_VALUE(const_cast<char*>(line.data()), line.size()),
      RD_KAFKA_V_OPAQUE(nullptr), RD_KAFKA_V_END);
  if (err == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
    // Counted, not reported line by line: a reporting storm is what the
    // queue is there to avoid.
    metrics::Server().kafka_dropped.Inc();
    return true;
  }
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    *error = std::string("kafka produce: ") + rd_kafka_err2str(err);
    return false;
  }
  return true;
}

bool LogKafka::Write(std::string_view line, std::string* error) {
  if (async_) return WriteAsync(line, error);
  std::lock_guard<std::mutex> lock(mu_);
  Delivery delivery;
  const rd_kafka_resp_err_t err = rd_kafka_producev(
      Producer, RD_KAFKA_V_TOPIC(Topic.c_str()),
      RD_KAFKA_V_PARTITION(Partition), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
      RD_KAFKA_V_VALUE(const_cast<char*>(line.data()), line.size()),
      RD_KAFKA_V_OPAQUE(&delivery), RD_KAFKA_V_END);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    *error = std::string("kafka produce: ") + rd_kafka_err2str(err);
    return false;
  }
  // Delivery reports are served by this poll only, and the lock keeps any
  // other writer out, so the report found here is this message's.
  while (!delivery.done) rd_kafka_poll(Producer, 100);
  if (delivery.err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    *error = std::string("kafka delivery: ") + rd_kafka_err2str(delivery.err);
    return false;
  }
  return true;
}

void LogKafka::Flush() {
  if (async_) {
    rd_kafka_flush(Producer, 5000);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  rd_kafka_flush(Producer, 5000);
}

}  // namespace flog
