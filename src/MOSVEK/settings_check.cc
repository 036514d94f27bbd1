/*
 * Turns doubtful settings and game data into readable text, and leaves logging or refusing to
 * start to the caller. Numeric limits sit in a table pairing each key with a function that reads
 * its value, so one loop checks them all; log levels and addresses are text and have their own
 * checks. The checks that return lists collect all they find instead of stopping at the first, and
 * an empty list means nothing to report. The last two functions take no arguments: they read the
 * global game configuration, which must be loaded beforehand.
 */
#include "src/MOSVEK/settings_check.h"

#include <cstdint>
#include <limits>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/route/listen_address.h"

namespace startup {

namespace {

// Doubles as a marker: a row with this maximum is reported as "or more" instead of with an upper
// number.
constexpr int64_t kNoMax = std::numeric_limits<int64_t>::max();

// The numeric settings and their ranges. Values below 0 used to mean "the
// default" for some of them; they are refused now, so a sign typo is never
// read as a choice.
const NumericSetting kNumericSettings[] = {
    {"MOSVEK.Server.Threads",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.Threads; }, 0,
     kMaxThreads},
    {"MOSVEK.Server.MaxBodyBytes",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.MaxBodyBytes; }, 0,
     kNoMax},
    {"MOSVEK.Server.MaxConnections",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.MaxConnections; },
     0, kNoMax},
    {"MOSVEK.Server.HeaderTimeout",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.HeaderTimeout; }, 0,
     kMaxTimeoutSeconds},
    {"MOSVEK.Server.IdleTimeout",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.IdleTimeout; }, 0,
     kMaxTimeoutSeconds},
    {"MOSVEK.Server.ShutdownGrace",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.ShutdownGrace; }, 0,
     kMaxTimeoutSeconds},
    {"MOSVEK.Server.DrainDelay",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.DrainDelay; }, 0,
     kMaxTimeoutSeconds},
    {"MOSVEK.Server.SessionStoreTimeout",
     [](const conf::ORVOConfig& c) {
       // The upper end is the one-day limit in milliseconds: 86400 * 1000 = 86400000.
       return c.MOSVEK.Server.SessionStoreTimeout;
     },
     0, kMaxTimeoutSeconds * 1000},
    {"MOSVEK.Server.SessionStoreCommitTimeout",
     [](const conf::ORVOConfig& c) {
       return c.MOSVEK.Server.SessionStoreCommitTimeout;
     },
     0, kMaxTimeoutSeconds * 1000},
    {"MOSVEK.Server.SessionStoreReplicas",
     [](const conf::ORVOConfig& c) {
       return c.MOSVEK.Server.SessionStoreReplicas;
     },
     0, 16},
    {"MOSVEK.Wallet.Timeout",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Wallet.Timeout; }, 0,
     kMaxTimeoutSeconds * 1000},
    {"MOSVEK.Wallet.AlertAfter",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Wallet.AlertAfter; }, 0,
     kMaxTimeoutSeconds},
    {"MOSVEK.Server.MaxSessions",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.MaxSessions; }, 0,
     kNoMax},
    {"MOSVEK.Server.SimulationSpins",
     [](const conf::ORVOConfig& c) { return c.MOSVEK.Server.SimulationSpins; },
     0, kNoMax},
    {"Logger.RepeatLimit",
     [](const conf::ORVOConfig& c) { return c.Logger.RepeatLimit; }, 0, kNoMax},
    // Megabytes: a larger file size would overflow its byte count.
    {"Logger.LogFileConfig.MaxSize",
     [](const conf::ORVOConfig& c) { return c.Logger.LogFileConfig.MaxSize; },
     0, int64_t{1} << 20},
    {"Logger.LogFileConfig.MaxAge",
     [](const conf::ORVOConfig& c) { return c.Logger.LogFileConfig.MaxAge; }, 0,
     36500},
    {"Logger.LogFileConfig.MaxBackups",
     [](const conf::ORVOConfig& c) {
       return c.Logger.LogFileConfig.MaxBackups;
     },
     0, kNoMax},
    // -1 lets the producer's partitioner choose.
    {"Logger.LogKafkaConfig.Partition",
     [](const conf::ORVOConfig& c) -> int64_t {
       // The return type is spelled out so the field converts to int64_t: a lambda becomes a plain
       // function pointer only if its return type matches that of NumericSetting::value exactly.
       return c.Logger.LogKafkaConfig.Partition;
     },
     -1, std::numeric_limits<int32_t>::max()},
};

}  // namespace

std::vector<std::string> RangeProblems(const conf::ORVOConfig& config) {
  std::vector<std::string> out;
  for (const NumericSetting& s : kNumericSettings) {
    const int64_t v = s.value(config);
    // Both ends pass: with a range of 0 to 1024, 1024 is accepted and 1025 is reported.
    if (v >= s.min && v <= s.max) continue;
    // A MaxSessions of -1 gives "MOSVEK.Server.MaxSessions: -1 is out of range (0 or more)".
    std::string range = s.max == kNoMax ? std::to_string(s.min) + " or more"
                                        : std::to_string(s.min) + " to " +
                                              std::to_string(s.max);
    out.push_back(std::string(s.key) + ": " + std::to_string(v) +
                  " is out of range (" + range + ")");
  }
  return out;
}

std::vector<std::string> LevelWarnings(const core_conf::LogConfig& logger) {
  // Holds pointers into `logger` to avoid copying the texts; they are used only during this call.
  // The order here is the order of the warnings.
  const std::pair<const char*, const std::string*> levels[] = {
      {"Logger.Level", &logger.Level},
      {"Logger.LogFileConfig.Level", &logger.LogFileConfig.Level},
      {"Logger.LogKafkaConfig.Level", &logger.LogKafkaConfig.Level},
  };
  std::vector<std::string> out;
  for (const auto& [key, text] : levels) {
    if (!flog::IsLevelText(*text)) {
      out.push_back("unknown log level \"" + *text + "\" in " + key +
                    ", logging at debug");
    }
  }
  return out;
}

std::vector<std::string> AddressProblems(const conf::ServerSection& server) {
  std::vector<std::string> out;
  // Only the form of the address is checked and the parsed parts are dropped. Nothing is bound, so
  // a port already in use shows up later, when the server listens.
  if (auto hp = route::SplitHostPort(server.Listen); !hp.ok()) {
    out.push_back("MOSVEK.Server.Listen: " + hp.status().message());
  }
  // An empty admin address is skipped rather than parsed, so leaving it unset is no problem to
  // report.
  if (!server.AdminListen.empty()) {
    // The two addresses are compared as written, and only once this one parses. If both hold the
    // same malformed text, the result is two parse problems and no clash message.
    if (auto hp = route::SplitHostPort(server.AdminListen); !hp.ok()) {
      out.push_back("MOSVEK.Server.AdminListen: " + hp.status().message());
    } else if (server.AdminListen == server.Listen) {
      out.push_back("MOSVEK.Server.AdminListen: the players' address " +
                    server.Listen + " cannot also serve the admin endpoints");
    }
  }
  return out;
}

std::optional<std::string> MathsProblem() {
  const std::vector<std::string>& problems = config::ConfigProblems();
  if (problems.empty()) return std::nullopt;
  // Only the first problem is quoted, to keep the text to one line of reasonable length; the
  // others are just counted.
  std::string text = "game configuration: " + problems.front();
  // Three problems end in "(and 2 more)"; a single one gets no suffix.
  if (problems.size() > 1)
    text += " (and " + std::to_string(problems.size() - 1) + " more)";
  return text;
}

// Each configuration counts as three reel sets, so 2 configurations are shown as 6. The factor is
// fixed here and has to follow any change in the number of sets per configuration.
std::string ModelSummary() {
  return std::to_string(config::OddConfigs.Odds.size()) + " paying symbols, " +
         std::to_string(config::ReelConfigs.size()) + " configurations, " +
         std::to_string(config::ReelConfigs.size() * 3) + " reel sets";
}

}  // namespace startup
