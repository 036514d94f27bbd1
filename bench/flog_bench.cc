// Cost of one log call through the logger's sinks.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/orvo-server-core/core/flog/internal.h"

namespace {

constexpr char kWorkingDir[] = "/srv/game/bin";

std::string TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "flog-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// Console to /dev/null (a file destination), so the cost is formatting plus
// one locked write and flush.
void BM_InfoToConsoleFile(benchmark::State& state) {
  if (state.thread_index() == 0) {
    flog::internal::ResetForTest();
    core_conf::LogConfig cfg;
    cfg.Stdout = "/dev/null";
    flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  }
  int64_t i = 0;
  for (auto _ : state) {
    FLOG_INFOF("spin uid %s bet %f win %v round %d", "100001", 2.0, 12.5, ++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoToConsoleFile)->Threads(1)->Threads(2);

// A debug call below every sink's level: only the level check runs.
void BM_DebugFilteredOut(benchmark::State& state) {
  flog::internal::ResetForTest();
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  int64_t i = 0;
  for (auto _ : state) FLOG_DEBUGF("spin uid %s round %d", "100001", ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugFilteredOut);

// Console off (error level) and the rotating file at info with the default
// 100 MB limit.
void BM_InfoToRotatingFile(benchmark::State& state) {
  const std::string dir = TempDir();
  flog::internal::ResetForTest();
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  cfg.Level = "error";
  cfg.LogFileConfig.Enable = true;
  cfg.LogFileConfig.Filename = dir + "/server.log";
  flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  int64_t i = 0;
  for (auto _ : state) {
    FLOG_INFOF("spin uid %s bet %f win %v round %d", "100001", 2.0, 12.5, ++i);
  }
  state.SetItemsProcessed(state.iterations());
  flog::internal::ResetForTest();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InfoToRotatingFile);

// Error lines carry a resolved stack trace (at most 16 frames). The repeat
// limit is off so that every line is written.
void BM_ErrorWithStack(benchmark::State& state) {
  flog::internal::ResetForTest();
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  cfg.RepeatLimit = 0;
  flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  for (auto _ : state) FLOG_ERROR("read body error", 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorWithStack)->Unit(benchmark::kMicrosecond);

// The first error line of a thread, thread start and join included: the
// symbol tables are shared, so a new thread does not read them again.
void BM_FirstErrorOfANewThread(benchmark::State& state) {
  flog::internal::ResetForTest();
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  cfg.RepeatLimit = 0;
  flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  for (auto _ : state) {
    std::thread([] { FLOG_ERROR("read body error", 1); }).join();
  }
}
BENCHMARK(BM_FirstErrorOfANewThread)->Unit(benchmark::kMicrosecond);

// A flood of one error line under the default repeat limit: beyond the
// first 10 of each second a call is only counted.
void BM_ErrorFloodRepeatLimited(benchmark::State& state) {
  flog::internal::ResetForTest();
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  for (auto _ : state)
    FLOG_ERROR("unmarshal body error", "proto: cannot parse");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorFloodRepeatLimited)->Threads(1)->Threads(2);

// One Kafka send per call against the loopback mock broker: synchronous
// (waits for all in-sync replicas) or queued (Async).
void BM_InfoToKafkaMock(benchmark::State& state) {
  char errstr[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_t* handle =
      rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(handle, 1);
  rd_kafka_mock_topic_create(cluster, "logs", 1, 1);
  flog::internal::ResetForTest();
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  cfg.Level = "error";
  cfg.LogKafkaConfig.Enable = true;
  cfg.LogKafkaConfig.Topic = "logs";
  cfg.LogKafkaConfig.Addrs = {rd_kafka_mock_cluster_bootstraps(cluster)};
  cfg.LogKafkaConfig.Async = state.range(0) != 0;
  flog::internal::InitLoggerForTest(cfg, kWorkingDir);
  int64_t i = 0;
  for (auto _ : state) FLOG_INFOF("spin uid %s round %d", "100001", ++i);
  state.SetItemsProcessed(state.iterations());
  flog::internal::ResetForTest();
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(handle);
}
BENCHMARK(BM_InfoToKafkaMock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
