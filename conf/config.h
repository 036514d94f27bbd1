// The service configuration: the YAML file named on the command line, decoded
// once at start-up into `Config`, and the process-wide names derived from it.
//
//   conf::GameType = "MOSVEK";
//   utils::Status s = conf::InitConfig({argv, argv + argc});
//   if (!s.ok()) { /* main reports s.message() and exits */ }
//   conf::ServerName = conf::Config.MOSVEK.Server.Name;
//
// The process-wide values are written during start-up, before serving begins,
// and only read afterwards, so they take no lock.
#ifndef MOSVEK_CONF_CONFIG_H_
#define MOSVEK_CONF_CONFIG_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "lib/orvo-server-core/core/core_conf/log_config.h"
#include "lib/utils/status.h"

namespace conf {

inline constexpr int64_t kDefaultSimulationSpins = 10000000;
inline constexpr int64_t kDefaultShutdownGraceSeconds = 10;
inline constexpr int64_t kDefaultDrainDelaySeconds = 5;

// One game's HTTP server settings. Plain value type.
struct ServerSection {
  std::string Listen;  // "host:port"; empty host or empty text: all interfaces
  std::string Name;    // display name, becomes ServerName
  // Threads serving requests, at most 1024; 0 (or less) means one per
  // hardware thread.
  int64_t Threads = 0;
  // Largest accepted request body in bytes; 0 (or less) means 1 MiB.
  int64_t MaxBodyBytes = 0;
  // Base spins of the return-to-player simulation run at start; absent
  // means 10000000, 0 (or less) skips the run.
  int64_t SimulationSpins = kDefaultSimulationSpins;
  // Connections served at once; 0 (or less) means 10000.
  int64_t MaxConnections = 0;
  // Seconds for a request's whole header to arrive, and for a kept-alive
  // connection to stay quiet; 0 (or less) means 10 and 60.
  int64_t HeaderTimeout = 0;
  int64_t IdleTimeout = 0;
  // "host:port" of the admin listener (/healthz, /readyz, /metrics); empty
  // means none. Never the players' address.
  std::string AdminListen;
  // Seconds a stop waits for requests in flight; absent means 10, 0 (or
  // less) closes at once.
  int64_t ShutdownGrace = kDefaultShutdownGraceSeconds;
  // Seconds a stop signal is followed by serving on, each answer closing its
  // connection and /readyz not ready, before the stop itself; absent means
  // 5, 0 (or less) stops at once.
  int64_t DrainDelay = kDefaultDrainDelaySeconds;
  // Where sessions live: empty for this process's memory, or
  // redis://[:password@]host:port[/db],
  // redis-sentinel://[:password@]host:port[,...]/master[/db] or
  // redis-cluster://[:password@]host:port[,...] for a store shared by
  // instances.
  std::string SessionStore;
  // Bound of every call to the session store, in milliseconds; 0 (or less)
  // means 200.
  int64_t SessionStoreTimeout = 0;
  // Bound of a commit's answer from the session store, and then of the
  // read-back that settles a commit whose answer did not come, in
  // milliseconds; 0 (or less) means 2000.
  int64_t SessionStoreCommitTimeout = 0;
  // Replicas that must hold each commit before it is answered (Redis WAIT);
  // 0 (the default): the primary's answer is enough.
  int64_t SessionStoreReplicas = 0;
  // Sessions this instance keeps (with Redis: local copies); 0 (or less)
  // means 720000, about 1 GB at the measured size of a session. When the
  // memory store is full, guest logins are answered 503.
  int64_t MaxSessions = 0;
};

// Play on an operator's wallet. Plain value type.
struct WalletSection {
  // http://host:port[/path] of the operators' wallet; empty: only guests
  // play, on balances the server grants (the default).
  std::string URL;
  // The HMAC key the calls and answers are signed with, or "env:NAME" to
  // read it from the environment variable NAME. Never logged.
  std::string Secret;
  // Bound of each wallet call, in milliseconds; 0 (or less) means 2000.
  int64_t Timeout = 0;
  // Operator ids whose tokens are accepted (letters, digits, '-', '_').
  std::vector<std::string> Operators;
  // Whether guests may still log in while a wallet is set.
  bool GuestsAllowed = true;
  // Seconds after which a wallet transaction still unsettled is logged at
  // ERROR level; 0 (or less) means 300.
  int64_t AlertAfter = 0;
};

// Plain value type.
struct ServerConfig {
  ServerSection Server;
  WalletSection Wallet;
};

// The whole service file. Keys are the field names, matched in any letter
// case. Only MOSVEK is read by this server; the other game sections share the
// file with the servers of the same library. Plain value type.
struct ORVOConfig {
  std::string Sname;
  core_conf::LogConfig Logger;
  ServerConfig MOSVEK;
  ServerConfig FORTUNE;
  ServerConfig DRAGON;
  ServerConfig PHARAOH;
  ServerConfig PANDA;
  ServerConfig GEMS;
  ServerConfig VIKING;
  ServerConfig SAMURAI;
  ServerConfig OLYMPUS;
  ServerConfig AZTEC;
  ServerConfig PIRATE;
  ServerConfig SAFARI;
  ServerConfig CANDY;
  ServerConfig NEPTUNE;
  ServerConfig JOKER;
};

// Process-wide values (see the file comment).
extern std::string GameType;
extern std::string ServerName;
extern ORVOConfig Config;

// Empties Config and fills it from the file named by the first argument after
// the program name ("server.yml" when there is none), subject to the --config
// flag (see LoadConfig). `argv` is the whole command line, program included.
// Keys the file has but no setting reads go to `warnings` (see UnknownKeys).
// Fails as LoadConfig does.
// `conf_dir` is the configuration directory, absolute or relative to the
// working directory.
utils::Status InitConfig(std::span<const std::string> argv,
                         std::vector<std::string>* warnings = nullptr,
                         std::string_view conf_dir = "../../conf");

// The file name InitConfig starts from: the first argument after the program
// name unless it is a flag, else "server.yml".
std::string ConfigFileName(std::span<const std::string> argv);

// Resolves the file from `cfg_name` and the flag `cmd_name` (ResolveConfigPath
// with the working directory), reads it as YAML and decodes it into `target`.
// Fails with kUsage and the usage text as message when the flag parser
// rejects the command line; with kFailed and "read config error" followed
// by why when the file cannot be read or is not YAML; with
// kInvalidArgument and the DecodeError's text when a value fits no lenient
// conversion (`target` is then partly decoded).
utils::Status LoadConfig(std::string_view cfg_name, std::string_view cmd_name,
                         std::span<const std::string> argv, ORVOConfig& target,
                         std::vector<std::string>* warnings = nullptr,
                         std::string_view conf_dir = "../../conf");

// Decodes a parsed YAML document into `target`, keeping the values of keys
// the document does not set. Throws DecodeError.
void DecodeConfig(const YAML::Node& root, ORVOConfig& target);

// Reads `path` as one YAML document, or says why it cannot ("open <path>:
// no such file or directory", "While parsing config: ..."). A document that
// is not a mapping (an empty one is) is an error.
utils::Expected<YAML::Node> ReadYamlFile(const std::string& path);
// The same for a document already in memory; errors start "While parsing
// config:".
utils::Expected<YAML::Node> ParseYamlText(std::string_view content);

}  // namespace conf

#endif  // MOSVEK_CONF_CONFIG_H_
