// What start-up and `mosvek-server --check` say about the settings and the
// game files: doubtful settings, unusable addresses, the model's shape.
//
//   for (const std::string& w : startup::LevelWarnings(conf::Config.Logger))
//     FLOG_WARN(w);
//
// Thread-safe: pure functions of their arguments and of the loaded game
// configuration.
#ifndef MOSVEK_SRC_MOSVEK_SETTINGS_CHECK_H_
#define MOSVEK_SRC_MOSVEK_SETTINGS_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conf/config.h"

namespace startup {

// One warning per level text that names no level (it logs at debug):
// "unknown log level \"inf0\" in Logger.Level, logging at debug".
std::vector<std::string> LevelWarnings(const core_conf::LogConfig& logger);

// Request threads the server runs at most; more are refused at start.
inline constexpr int64_t kMaxThreads = 1024;
// Longest time any seconds setting may take (a day), and in milliseconds;
// beyond it a deadline would overflow the clock.
inline constexpr int64_t kMaxTimeoutSeconds = 86400;

// One numeric setting and the values it may take, both ends included. A new
// numeric setting gets its row in kNumericSettings (settings_check.cc).
struct NumericSetting {
  const char* key;  // as written in the README, e.g. "MOSVEK.Server.Threads"
  int64_t (*value)(const conf::ORVOConfig&);
  int64_t min;
  int64_t max;  // INT64_MAX: no upper end
};

// One problem per numeric setting outside its range, e.g.
// "MOSVEK.Server.Threads: 5000 is out of range (0 to 1024)". Start-up
// refuses to run with any; --check lists them.
std::vector<std::string> RangeProblems(const conf::ORVOConfig& config);

// Listen and admin addresses that cannot be used: unreadable host:port
// texts, or both on the same address.
std::vector<std::string> AddressProblems(const conf::ServerSection& server);

// Why the loaded game configuration cannot be played, or nullopt:
// "game configuration: <first problem> (and 2 more)".
std::optional<std::string> MathsProblem();

// "11 paying symbols, 2 configurations, 6 reel sets".
std::string ModelSummary();

}  // namespace startup

#endif  // MOSVEK_SRC_MOSVEK_SETTINGS_CHECK_H_
