/*
 * Runs the logger with a Kafka sink end to end against librdkafka's in-process mock cluster, so no
 * real broker is needed. Each test that gets through set-up logs with the FLOG macros, calls
 * ResetForTest to finish delivery, and then reads the partition back with an independent consumer.
 * The console sink writes to a file in a temporary directory, and those bytes are the expected
 * values for the Kafka messages. The logger is process-wide, so the fixture resets it before and
 * after each test.
 */
#include "lib/orvo-server-core/core/flog/kafka_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/orvo-server-core/core/flog/internal.h"
#include "lib/orvo-server-core/core/flog/test_util.h"

namespace flog {
namespace {

using ::testing::HasSubstr;
using testing::Lines;
using testing::ReadFile;

constexpr char kTopic[] = "game-logs";
constexpr int32_t kPartition = 1;
constexpr int16_t kProduceApiKey = 0;

// A broker protocol on loopback: librdkafka's built-in mock cluster.
class MockCluster {
 public:
  // The mock cluster runs inside a client handle, which here serves no other purpose. rd_kafka_new
  // takes ownership of conf on success, so conf is not freed here. The topic gets two partitions,
  // with one broker and one replica, so that a test can tell partition 1 from its neighbour.
  MockCluster() {
    char errstr[256];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "log_level", "3", errstr, sizeof errstr);
    handle_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    cluster_ = rd_kafka_mock_cluster_new(handle_, 1);
    rd_kafka_mock_topic_create(cluster_, kTopic, 2, 1);
  }
  // The cluster lives on the handle's threads and must be destroyed before it; the reverse order
  // would leave the cluster with a dead handle.
  ~MockCluster() {
    rd_kafka_mock_cluster_destroy(cluster_);
    rd_kafka_destroy(handle_);
  }
  rd_kafka_mock_cluster_t* get() { return cluster_; }

  // The number of messages stored in one partition, asked as a client would.
  int64_t Count(int32_t partition) const {
    char errstr[256];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "bootstrap.servers", bootstraps().c_str(), errstr,
                      sizeof errstr);
    rd_kafka_t* client =
        rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    // The high watermark is the offset the next message would get, so offsets 0, 1 and 2 give low
    // 0, high 3 and a count of 3. A failed query returns -1, which can't be mistaken for an empty
    // partition.
    int64_t low = 0, high = -1;
    const rd_kafka_resp_err_t err = rd_kafka_query_watermark_offsets(
        client, kTopic, partition, &low, &high, 5000);
    rd_kafka_destroy(client);
    return err == RD_KAFKA_RESP_ERR_NO_ERROR ? high - low : -1;
  }
  std::string bootstraps() const {
    return rd_kafka_mock_cluster_bootstraps(cluster_);
  }

 private:
  rd_kafka_t* handle_ = nullptr;
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
};

// A copy of what a test checks, because the payload belongs to the librdkafka message and goes
// away when that is destroyed.
struct Received {
  std::string value;
  bool has_key;
};

// Reads `count` messages of one partition from its beginning, giving up after
// a generous deadline so a fault fails the test instead of hanging it.
std::vector<Received> Consume(const std::string& brokers, int32_t partition,
                              size_t count) {
  char errstr[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", brokers.c_str(), errstr,
                    sizeof errstr);
  // A consumer needs a group id even with manual assignment. Auto-commit is off and the start
  // offset is given explicitly, so an earlier read can't change where this one begins.
  rd_kafka_conf_set(conf, "group.id", "flog-test", errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", errstr, sizeof errstr);
  rd_kafka_t* consumer =
      rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  rd_kafka_topic_partition_list_t* parts = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(parts, kTopic, partition)->offset =
      RD_KAFKA_OFFSET_BEGINNING;
  // Assigning the partition directly avoids the group join and rebalance that a subscription would
  // need. The call copies the list, which can then be freed.
  rd_kafka_assign(consumer, parts);
  rd_kafka_topic_partition_list_destroy(parts);

  std::vector<Received> out;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    // Each poll waits at most 100 ms, so the deadline is checked again even when nothing arrives.
    rd_kafka_message_t* msg = rd_kafka_consumer_poll(consumer, 100);
    if (msg == nullptr) continue;
    // Consumer errors arrive as messages with err set. They don't count towards the result but
    // must be destroyed like the others.
    if (msg->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      out.push_back(
          {std::string(static_cast<const char*>(msg->payload), msg->len),
           msg->key != nullptr});
    }
    rd_kafka_message_destroy(msg);
  }
  rd_kafka_consumer_close(consumer);
  rd_kafka_destroy(consumer);
  // The result may hold fewer than `count` messages after a timeout, so callers assert its size
  // before indexing.
  return out;
}

class KafkaSinkTest : public ::testing::Test {
 protected:
  KafkaSinkTest() { internal::ResetForTest(); }
  ~KafkaSinkTest() override { internal::ResetForTest(); }

  // The console admits debug while Kafka starts at info, so a debug line shows whether each sink
  // applies its own level.
  core_conf::LogConfig Config(std::vector<std::string> addrs) {
    core_conf::LogConfig cfg;
    cfg.Stdout = dir_.File("console.log");
    cfg.Level = "debug";
    cfg.LogKafkaConfig.Enable = true;
    cfg.LogKafkaConfig.Topic = kTopic;
    cfg.LogKafkaConfig.Partition = kPartition;
    cfg.LogKafkaConfig.Addrs = std::move(addrs);
    cfg.LogKafkaConfig.Level = "info";
    return cfg;
  }

  testing::TempDir dir_;
};

TEST_F(KafkaSinkTest, EachAdmittedLineIsOneMessageWithTheConsoleBytes) {
  MockCluster cluster;
  internal::InitLoggerForTest(Config({cluster.bootstraps()}), "/srv/game/bin");
  FLOG_DEBUG("below the Kafka level");
  FLOG_INFOF("spin %d done", 7);
  FLOG_ERROR("with stack");
  internal::ResetForTest();

  // The console saw all four entries; Kafka the three at info and above.
  const std::string console = ReadFile(dir_.File("console.log"));
  // Rebuilds whole entries from the console's lines. A line starting with the year's "20" opens an
  // entry, and any other line is a stack frame joined to the one before. Dropping the debug line
  // leaves the set-up line, the info entry and the error entry with its stack: three messages.
  std::vector<std::string> want;
  for (const std::string& line : Lines(console)) {
    if (line.find("\tDEBUG\t") != std::string::npos) continue;
    if (line.starts_with("20")) {
      want.push_back(line + "\n");
    } else {
      want.back() += line + "\n";  // stack frames of the error entry
    }
  }
  ASSERT_EQ(want.size(), 3u);
  const auto got = Consume(cluster.bootstraps(), kPartition, 3);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].value, want[i]);
    EXPECT_FALSE(got[i].has_key);
  }
  // Index 0 is the line logged by set-up itself, so the test's own entries begin at 1.
  EXPECT_THAT(got[1].value, ::testing::EndsWith("\tspin 7 done\n"));
  EXPECT_THAT(got[2].value, HasSubstr("\twith stack\n"));
  EXPECT_THAT(got[2].value,
              HasSubstr("EachAdmittedLineIsOneMessageWithTheConsoleBytes"));
  // Consume stops after three messages and would miss a fourth; the watermark count rules out
  // extras.
  EXPECT_EQ(cluster.Count(kPartition), 3);
  EXPECT_EQ(cluster.Count(0), 0);  // nothing went to the other partition
}

// The short timeout keeps the test quick. Since the configuration asks for a debug console, debug
// being disabled afterwards shows that the half-built logger was dropped.
TEST_F(KafkaSinkTest, UnreachableBrokerFailsSetUp) {
  // Port 1 on loopback: nothing listens there.
  try {
    internal::InitLoggerForTest(Config({"127.0.0.1:1"}), "/srv/game/bin",
                                std::chrono::milliseconds(500));
    FAIL() << "set-up succeeded without a broker";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_THAT(what, ::testing::StartsWith("connect kafka failed: "));
    EXPECT_THAT(what, ::testing::EndsWith("\n"));
    EXPECT_THAT(what, HasSubstr("127.0.0.1:1"));
  }
  // The failed set-up installed nothing: the pre-set-up logger remains.
  EXPECT_FALSE(Enabled(Level::kDebug));
}

TEST_F(KafkaSinkTest, NoAddressesFailsSetUp) {
  EXPECT_THROW(internal::InitLoggerForTest(Config({}), "/srv/game/bin",
                                           std::chrono::milliseconds(500)),
               std::runtime_error);
}

TEST_F(KafkaSinkTest, FailedSendIsReportedAndOtherSinksKeepTheLine) {
  MockCluster cluster;
  internal::InitLoggerForTest(Config({cluster.bootstraps()}), "/srv/game/bin");
  // Pushed after set-up, because the set-up line would otherwise use up the error. librdkafka
  // doesn't retry this error code, so one refused request is enough to fail one line.
  rd_kafka_mock_push_request_errors(cluster.get(), kProduceApiKey, 1,
                                    RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE);
  ::testing::internal::CaptureStderr();
  // The synchronous write waits for its delivery report, so the error is already on stderr when
  // the macro returns.
  FLOG_WARN("refused by the broker");
  const std::string err = ::testing::internal::GetCapturedStderr();
  FLOG_WARN("accepted again");
  internal::ResetForTest();

  const auto lines = Lines(ReadFile(dir_.File("console.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], ::testing::EndsWith("\trefused by the broker"));
  // The first 23 characters are the timestamp, as in "2024-01-31 13:45:07.123". The report uses
  // the entry's own time, so it matches the console line exactly.
  EXPECT_THAT(err, HasSubstr(lines[1].substr(0, 23) + " write error: "));
  EXPECT_THAT(err, HasSubstr("too large"));

  const auto got = Consume(cluster.bootstraps(), kPartition, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value, lines[0] + "\n");
  EXPECT_EQ(got[1].value, lines[2] + "\n");
}

// Async: the log call only queues; a failed delivery is counted, not
// reported by the caller, and the lines after it still arrive in order.
TEST_F(KafkaSinkTest, AsyncLinesAreQueuedAndFailuresCounted) {
  MockCluster cluster;
  core_conf::LogConfig cfg = Config({cluster.bootstraps()});
  cfg.LogKafkaConfig.Async = true;
  internal::InitLoggerForTest(cfg, "/srv/game/bin");
  Flush();  // the working-directory line is delivered first
  // The counter is shared by the whole process, so the test compares a difference and not an
  // absolute value.
  const double errors_before = metrics::Server().kafka_errors.Value();
  rd_kafka_mock_push_request_errors(cluster.get(), kProduceApiKey, 1,
                                    RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE);
  ::testing::internal::CaptureStderr();
  FLOG_WARN("refused by the broker");
  // Without this wait the next two lines could join the refused line's batch and fail with it.
  Flush();  // waits for its delivery report
  FLOG_WARN("second");
  FLOG_WARN("third");
  internal::ResetForTest();  // delivers what is queued
  // Queueing succeeded for each line, so no write error was printed; the refusal shows up in the
  // metric alone.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(metrics::Server().kafka_errors.Value() - errors_before, 1);

  const auto lines = Lines(ReadFile(dir_.File("console.log")));
  ASSERT_EQ(lines.size(), 4u);
  const auto got = Consume(cluster.bootstraps(), kPartition, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].value, lines[0] + "\n");
  EXPECT_EQ(got[1].value, lines[2] + "\n");
  EXPECT_EQ(got[2].value, lines[3] + "\n");
}

}  // namespace
}  // namespace flog
