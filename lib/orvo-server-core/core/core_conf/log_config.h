// The logger settings read from the `Logger` section of the service file.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_CORE_CONF_LOG_CONFIG_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_CORE_CONF_LOG_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace core_conf {

// Size-rotated log file. Plain value type.
struct LogFileConfig {
  bool Enable = false;
  std::string Filename;
  int64_t MaxSize = 0;     // megabytes; 0 means 100
  int64_t MaxAge = 0;      // days; 0 keeps files of any age
  int64_t MaxBackups = 0;  // 0 keeps any number
  bool LocalTime = false;  // decoded, not used: rotation names are UTC
  bool Compress = false;
  std::string Level;
};

// Kafka topic receiving every admitted log line. Plain value type.
struct LogKafkaConfig {
  bool Enable = false;
  std::string Topic;
  int32_t Partition = 0;
  std::vector<std::string> Addrs;
  std::string Level;
  // False: each line waits for all in-sync replicas. True: lines are queued
  // (a bounded queue) and delivered in the background; overflows and failed
  // deliveries are counted in the metrics instead of stalling the caller.
  bool Async = false;
};

// Lines of one kind (level, text and caller) written per second before the
// rest are only counted; absent means this, 0 (or less) means no limit.
inline constexpr int64_t kDefaultRepeatLimit = 10;

// Plain value type.
struct LogConfig {
  core_conf::LogFileConfig LogFileConfig;
  core_conf::LogKafkaConfig LogKafkaConfig;
  std::string Stdout;  // "stdout", "stderr" or a file path
  std::string Level;   // lowest console level
  int64_t RepeatLimit = kDefaultRepeatLimit;
  // Where the access log goes: "stdout" (or empty) the standard output,
  // "logger" the logger's sinks at info level, "off" nowhere.
  std::string AccessLog;
};

}  // namespace core_conf

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_CORE_CONF_LOG_CONFIG_H_
