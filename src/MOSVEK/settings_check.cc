#include "src/MOSVEK/settings_check.h"

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/route/listen_address.h"

namespace startup {

std::vector<std::string> LevelWarnings(const core_conf::LogConfig& logger) {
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
  if (auto hp = route::SplitHostPort(server.Listen); !hp.ok()) {
    out.push_back("MOSVEK.Server.Listen: " + hp.status().message());
  }
  if (!server.AdminListen.empty()) {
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
  std::string text = "game configuration: " + problems.front();
  if (problems.size() > 1)
    text += " (and " + std::to_string(problems.size() - 1) + " more)";
  return text;
}

std::string ModelSummary() {
  return std::to_string(config::OddConfigs.Odds.size()) + " paying symbols, " +
         std::to_string(config::ReelConfigs.size()) + " configurations, " +
         std::to_string(config::ReelConfigs.size() * 3) + " reel sets";
}

}  // namespace startup
