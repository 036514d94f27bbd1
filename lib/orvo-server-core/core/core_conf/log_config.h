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
};

// Plain value type.
struct LogConfig {
  core_conf::LogFileConfig LogFileConfig;
  core_conf::LogKafkaConfig LogKafkaConfig;
  std::string Stdout;  // "stdout", "stderr" or a file path
  std::string Level;   // lowest console level
};

}  // namespace core_conf

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_CORE_CONF_LOG_CONFIG_H_
