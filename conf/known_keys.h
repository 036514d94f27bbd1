// The keys the service file may hold, in one list, and the check that
// names every other key with its line:
//
//   for (const std::string& w : conf::UnknownKeys(root)) FLOG_WARN(w);
//   // "unknown key MOSVEK.Server.Lisen at line 31"
//
// A new setting is added to kKnownKeys next to its decoding in config.cc.
// Thread-safe: constant data and pure functions.
#ifndef MOSVEK_CONF_KNOWN_KEYS_H_
#define MOSVEK_CONF_KNOWN_KEYS_H_

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace conf {

// The game sections sharing the file; only MOSVEK is read by this server,
// the others are decoded and ignored.
inline constexpr const char* kGameSections[] = {
    "MOSVEK", "FORTUNE", "DRAGON",  "PHARAOH", "PANDA",
    "GEMS",   "VIKING",  "SAMURAI", "OLYMPUS", "AZTEC",
    "PIRATE", "SAFARI",  "CANDY",   "NEPTUNE", "JOKER"};

// Every key path the configuration reads, "." between levels. "<game>"
// stands for each name of kGameSections.
inline constexpr const char* kKnownKeys[] = {
    "Sname",
    "Logger.Stdout",
    "Logger.Level",
    "Logger.RepeatLimit",
    "Logger.AccessLog",
    "Logger.LogFileConfig.Enable",
    "Logger.LogFileConfig.Filename",
    "Logger.LogFileConfig.MaxSize",
    "Logger.LogFileConfig.MaxAge",
    "Logger.LogFileConfig.MaxBackups",
    "Logger.LogFileConfig.LocalTime",
    "Logger.LogFileConfig.Compress",
    "Logger.LogFileConfig.Level",
    "Logger.LogKafkaConfig.Enable",
    "Logger.LogKafkaConfig.Topic",
    "Logger.LogKafkaConfig.Partition",
    "Logger.LogKafkaConfig.Addrs",
    "Logger.LogKafkaConfig.Level",
    "Logger.LogKafkaConfig.Async",
    "<game>.Server.Listen",
    "<game>.Server.Name",
    "<game>.Server.Threads",
    "<game>.Server.MaxBodyBytes",
    "<game>.Server.SimulationSpins",
    "<game>.Server.AdminListen",
    "<game>.Server.ShutdownGrace",
    "<game>.Server.DrainDelay",
    "<game>.Server.SessionStoreCommitTimeout",
    "<game>.Server.SessionStoreReplicas",
    "<game>.Server.SessionStore",
    "<game>.Server.SessionStoreTimeout",
    "<game>.Server.MaxSessions",
    "<game>.Wallet.URL",
    "<game>.Wallet.Secret",
    "<game>.Wallet.Timeout",
    "<game>.Wallet.Operators",
    "<game>.Wallet.GuestsAllowed",
    "<game>.Wallet.AlertAfter",
    "<game>.Server.MaxConnections",
    "<game>.Server.HeaderTimeout",
    "<game>.Server.IdleTimeout",
};

// One "unknown key <path> at line <n>" text per key of `root` that no
// setting reads (matched in any letter case, written as in the file, lines
// counted from 1), in file order. Below an unknown key nothing more is
// reported.
std::vector<std::string> UnknownKeys(const YAML::Node& root);

}  // namespace conf

#endif  // MOSVEK_CONF_KNOWN_KEYS_H_
