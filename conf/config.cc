/*
 * Turns the service's YAML file into an ORVOConfig and holds the process-wide copy of it.
 * InitConfig resets that copy and hands over to LoadConfig, which resolves the path, reads and
 * parses the file and then walks the tree with DecodeConfig. The decoders follow the nesting of
 * the records, and each passes a dotted key path down so that a failed conversion can name its
 * key. File and parse failures travel as a Status, conversion failures as a DecodeError that
 * LoadConfig turns into one.
 */
#include "conf/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "conf/flags.h"
#include "conf/known_keys.h"
#include "conf/std_log.h"
#include "conf/yaml_decode.h"

namespace conf {

std::string GameType;
std::string ServerName;
ORVOConfig Config;

namespace {

// "No such file or directory" -> "no such file or directory".
std::string ErrnoText(int err) {
  // Copied into a string first, because the buffer strerror returns must not be modified.
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
  return text;
}

// Builds the dotted name used in error messages: "Logger" and "Level" give "Logger.Level". With an
// empty parent the name stands alone.
std::string Key(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name)
                        : std::string(parent) + "." + std::string(name);
}

// Each line names a setting three times, for the lookup, the error path and the field, and the
// three must stay in step. A key the file lacks leaves its field as it was.
void DecodeLogFile(const YAML::Node& node, const std::string& path,
                   core_conf::LogFileConfig& c) {
  // An absent or null section ends here with the record untouched. A scalar in its place, such as
  // "Logger: 5", raises a DecodeError naming the key.
  if (!ExpectRecord(node, path)) return;
  DecodeBool(Member(node, "Enable"), Key(path, "Enable"), &c.Enable);
  DecodeText(Member(node, "Filename"), Key(path, "Filename"), &c.Filename);
  DecodeInt(Member(node, "MaxSize"), Key(path, "MaxSize"), &c.MaxSize);
  DecodeInt(Member(node, "MaxAge"), Key(path, "MaxAge"), &c.MaxAge);
  DecodeInt(Member(node, "MaxBackups"), Key(path, "MaxBackups"), &c.MaxBackups);
  DecodeBool(Member(node, "LocalTime"), Key(path, "LocalTime"), &c.LocalTime);
  DecodeBool(Member(node, "Compress"), Key(path, "Compress"), &c.Compress);
  DecodeText(Member(node, "Level"), Key(path, "Level"), &c.Level);
}

void DecodeLogKafka(const YAML::Node& node, const std::string& path,
                    core_conf::LogKafkaConfig& c) {
  if (!ExpectRecord(node, path)) return;
  DecodeBool(Member(node, "Enable"), Key(path, "Enable"), &c.Enable);
  DecodeText(Member(node, "Topic"), Key(path, "Topic"), &c.Topic);
  DecodeInt(Member(node, "Partition"), Key(path, "Partition"), &c.Partition);
  // Takes a list or a single value, which becomes a list of one.
  DecodeTextList(Member(node, "Addrs"), Key(path, "Addrs"), &c.Addrs);
  DecodeText(Member(node, "Level"), Key(path, "Level"), &c.Level);
  DecodeBool(Member(node, "Async"), Key(path, "Async"), &c.Async);
}

// Level occurs at three depths, here and in both nested records. The path keeps them apart in
// messages: Logger.Level, Logger.LogFileConfig.Level and Logger.LogKafkaConfig.Level.
void DecodeLogger(const YAML::Node& node, const std::string& path,
                  core_conf::LogConfig& c) {
  if (!ExpectRecord(node, path)) return;
  DecodeLogFile(Member(node, "LogFileConfig"), Key(path, "LogFileConfig"),
                c.LogFileConfig);
  DecodeLogKafka(Member(node, "LogKafkaConfig"), Key(path, "LogKafkaConfig"),
                 c.LogKafkaConfig);
  DecodeText(Member(node, "Stdout"), Key(path, "Stdout"), &c.Stdout);
  DecodeText(Member(node, "Level"), Key(path, "Level"), &c.Level);
  DecodeInt(Member(node, "RepeatLimit"), Key(path, "RepeatLimit"),
            &c.RepeatLimit);
  DecodeText(Member(node, "AccessLog"), Key(path, "AccessLog"), &c.AccessLog);
}

// Shared by the game sections. The path starts with the section's name, so a bad thread count is
// reported as, say, MOSVEK.Server.Threads.
void DecodeServer(const YAML::Node& node, const std::string& path,
                  ServerConfig& c) {
  if (!ExpectRecord(node, path)) return;
  const YAML::Node server = Member(node, "Server");
  const std::string sp = Key(path, "Server");
  if (!ExpectRecord(server, sp)) return;
  ServerSection& s = c.Server;
  DecodeText(Member(server, "Listen"), Key(sp, "Listen"), &s.Listen);
  DecodeText(Member(server, "Name"), Key(sp, "Name"), &s.Name);
  // Numbers are stored as written. The "0 (or less) means" defaults are not applied here, so a
  // reader of the record still sees the 0.
  DecodeInt(Member(server, "Threads"), Key(sp, "Threads"), &s.Threads);
  DecodeInt(Member(server, "MaxBodyBytes"), Key(sp, "MaxBodyBytes"),
            &s.MaxBodyBytes);
  // The field starts at its non-zero default, so an absent key and a written 0 differ: the first
  // keeps 10000000, the second replaces it.
  DecodeInt(Member(server, "SimulationSpins"), Key(sp, "SimulationSpins"),
            &s.SimulationSpins);
  DecodeInt(Member(server, "MaxConnections"), Key(sp, "MaxConnections"),
            &s.MaxConnections);
  DecodeInt(Member(server, "HeaderTimeout"), Key(sp, "HeaderTimeout"),
            &s.HeaderTimeout);
  DecodeInt(Member(server, "IdleTimeout"), Key(sp, "IdleTimeout"),
            &s.IdleTimeout);
  DecodeText(Member(server, "AdminListen"), Key(sp, "AdminListen"),
             &s.AdminListen);
  DecodeInt(Member(server, "ShutdownGrace"), Key(sp, "ShutdownGrace"),
            &s.ShutdownGrace);
  DecodeInt(Member(server, "DrainDelay"), Key(sp, "DrainDelay"), &s.DrainDelay);
  DecodeInt(Member(server, "SessionStoreCommitTimeout"),
            Key(sp, "SessionStoreCommitTimeout"), &s.SessionStoreCommitTimeout);
  DecodeInt(Member(server, "SessionStoreReplicas"),
            Key(sp, "SessionStoreReplicas"), &s.SessionStoreReplicas);
  DecodeText(Member(server, "SessionStore"), Key(sp, "SessionStore"),
             &s.SessionStore);
  DecodeInt(Member(server, "SessionStoreTimeout"),
            Key(sp, "SessionStoreTimeout"), &s.SessionStoreTimeout);
  DecodeInt(Member(server, "MaxSessions"), Key(sp, "MaxSessions"),
            &s.MaxSessions);
  // Looked up in the game's node, not in Server: the two sections are siblings, and the path
  // becomes MOSVEK.Wallet.
  const YAML::Node wallet = Member(node, "Wallet");
  const std::string wp = Key(path, "Wallet");
  if (!ExpectRecord(wallet, wp)) return;
  WalletSection& w = c.Wallet;
  DecodeText(Member(wallet, "URL"), Key(wp, "URL"), &w.URL);
  DecodeText(Member(wallet, "Secret"), Key(wp, "Secret"), &w.Secret);
  DecodeInt(Member(wallet, "Timeout"), Key(wp, "Timeout"), &w.Timeout);
  DecodeTextList(Member(wallet, "Operators"), Key(wp, "Operators"),
                 &w.Operators);
  DecodeBool(Member(wallet, "GuestsAllowed"), Key(wp, "GuestsAllowed"),
             &w.GuestsAllowed);
  DecodeInt(Member(wallet, "AlertAfter"), Key(wp, "AlertAfter"), &w.AlertAfter);
}

}  // namespace

void DecodeConfig(const YAML::Node& root, ORVOConfig& target) {
  // The root has no key of its own, so messages call it "(document)". An empty document returns
  // here and leaves the target as it was.
  if (!ExpectRecord(root, "(document)")) return;
  DecodeText(Member(root, "Sname"), "Sname", &target.Sname);
  DecodeLogger(Member(root, "Logger"), "Logger", target.Logger);
  // Pointers to members, paired by index with the names in kGameSections. A new game needs an
  // entry at the same position in both lists.
  static constexpr ServerConfig ORVOConfig::*kServers[] = {
      &ORVOConfig::MOSVEK,  &ORVOConfig::FORTUNE, &ORVOConfig::DRAGON,
      &ORVOConfig::PHARAOH, &ORVOConfig::PANDA,   &ORVOConfig::GEMS,
      &ORVOConfig::VIKING,  &ORVOConfig::SAMURAI, &ORVOConfig::OLYMPUS,
      &ORVOConfig::AZTEC,   &ORVOConfig::PIRATE,  &ORVOConfig::SAFARI,
      &ORVOConfig::CANDY,   &ORVOConfig::NEPTUNE, &ORVOConfig::JOKER,
  };
  // Compares the lengths only. Two entries in a different order would still compile and fill each
  // other's section.
  static_assert(std::size(kServers) == std::size(kGameSections));
  for (size_t i = 0; i < std::size(kServers); ++i) {
    const char* name = kGameSections[i];
    DecodeServer(Member(root, name), name, target.*kServers[i]);
  }
}

utils::Expected<YAML::Node> ReadYamlFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Used for every failed open, a denied permission as much as a missing file; the text tells
    // them apart. LoadConfig keeps the text but reports Failed.
    return utils::Status::NotFound("open " + path + ": " + ErrnoText(errno));
  }
  std::string content;
  char buf[16384];
  for (;;) {
    // A directory can be opened read-only and fails only here, which is why its message begins
    // with "read" and not "open".
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return utils::Status::Failed("read " + path + ": " + ErrnoText(err));
    }
    // The count is needed because read may return less than the buffer and adds no terminator.
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ParseYamlText(content);
}

utils::Expected<YAML::Node> ParseYamlText(std::string_view content) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(content));
  } catch (const YAML::Exception& e) {
    return utils::Status::InvalidArgument(
        std::string("While parsing config: ") + e.what());
  }
  // An empty document parses to null and is let through, so an empty file means all defaults. A
  // list or a bare scalar is refused.
  if (root.IsDefined() && !root.IsNull() && !root.IsMap()) {
    return utils::Status::InvalidArgument(
        "While parsing config: the document is not a mapping of keys");
  }
  return root;
}

utils::Status LoadConfig(std::string_view cfg_name, std::string_view cmd_name,
                         std::span<const std::string> argv, ORVOConfig& target,
                         std::vector<std::string>* warnings,
                         std::string_view conf_dir) {
  std::error_code ec;
  const std::string wd = std::filesystem::current_path(ec).string();
  const std::string_view program = argv.empty()
                                       ? std::string_view("mosvek-server")
                                       : std::string_view(argv[0]);
  // Drops the program name. The guard matters because subspan(1) on an empty span is undefined.
  std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
  ConfigPath path =
      ResolveConfigPath(wd, cfg_name, cmd_name, program, args, conf_dir);
  // Covers a request for help as well as a bad flag: both come back as not ok, with the text to
  // print in the rejection.
  if (!path.ok) return utils::Status(utils::StatusCode::kUsage, path.rejection);
  utils::Expected<YAML::Node> root = ReadYamlFile(path.path);
  if (!root.ok()) {
    // The cause follows without a separator, as in "read config erroropen /srv/conf/a.yml: no such
    // file or directory".
    return utils::Status::Failed("read config error" + root.status().message());
  }
  try {
    DecodeConfig(*root, target);
  } catch (const DecodeError& e) {
    return utils::Status::InvalidArgument(e.what());
  }
  // Replaces what the list held, and only after decoding succeeded; on a failure the caller's list
  // is left alone.
  if (warnings != nullptr) *warnings = UnknownKeys(*root);
  return utils::Status::Ok();
}

// Looks at the first argument alone. The size is tested first, so a command line with only the
// program name never reads argv[1].
std::string ConfigFileName(std::span<const std::string> argv) {
  // A flag is never a file name ("--help" does not make the default
  // ".../conf/--help").
  return argv.size() > 1 && !argv[1].starts_with("-") ? argv[1] : "server.yml";
}

utils::Status InitConfig(std::span<const std::string> argv,
                         std::vector<std::string>* warnings,
                         std::string_view conf_dir) {
  // Needed because decoding keeps the value of a key the file lacks: without the reset, a second
  // call would mix in settings from the earlier file.
  Config = ORVOConfig{};
  return LoadConfig(ConfigFileName(argv), "config", argv, Config, warnings,
                    conf_dir);
}

}  // namespace conf
