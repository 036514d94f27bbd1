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

#include <optional>
#include <string>
#include <vector>

#include "conf/config.h"

namespace startup {

// One warning per level text that names no level (it logs at debug):
// "unknown log level \"inf0\" in Logger.Level, logging at debug".
std::vector<std::string> LevelWarnings(const core_conf::LogConfig& logger);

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
