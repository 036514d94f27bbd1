// The Kafka destination: every line becomes one message on a fixed topic and
// partition, sent synchronously with acknowledgement by all in-sync replicas.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_KAFKA_SINK_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_KAFKA_SINK_H_

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/orvo-server-core/core/core_conf/log_config.h"
#include "lib/orvo-server-core/core/flog/sink.h"

namespace flog {

// One librdkafka producer. Write sends the line (no key, its bytes as value)
// and waits for the delivery report before returning; the lock keeps one
// message in flight, so lines arrive in the order they were logged.
// With `Async`, Write only queues the line (at most kAsyncQueueMessages
// wait) and a background thread serves the delivery reports; a full queue
// and failed deliveries are counted in the metrics
// (mosvek_log_kafka_dropped_total, mosvek_log_kafka_delivery_errors_total).
// Either way every message needs all in-sync replicas. Thread-safe.
class LogKafka : public Sink {
 public:
  // Creates the producer for `cfg.Addrs` and checks within `connect_timeout`
  // that a broker answers. Returns null and sets *error when none does.
  static std::unique_ptr<LogKafka> Connect(
      const core_conf::LogKafkaConfig& cfg,
      std::chrono::milliseconds connect_timeout, std::string* error);
  ~LogKafka() override;
  LogKafka(const LogKafka&) = delete;
  LogKafka& operator=(const LogKafka&) = delete;

  static constexpr int kAsyncQueueMessages = 100000;

  bool Write(std::string_view line, std::string* error) override;
  void Flush() override;

 private:
  LogKafka(rd_kafka_t* producer, std::string topic, int32_t partition,
           bool async);
  bool WriteAsync(std::string_view line, std::string* error);

  std::mutex mu_;
  const bool async_;
  std::atomic<bool> stop_{false};
  std::thread poller_;  // async only: serves delivery reports
  rd_kafka_t* const Producer;
  const std::string Topic;
  const int32_t Partition;
};

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_KAFKA_SINK_H_
