// Command-line handling for the service configuration file.
//
// The server takes the configuration file name from its first argument and
// lets a `--config name` / `--config=name` flag override it. Only the flag
// parser's GNU-style long form is understood; "-config" is read as a group of
// one-letter flags and rejected.
//
//   auto r = conf::ResolveConfigPath("/srv/game/bin", "server.yml", "config",
//                                    "./mosvek-server", {"--config", "b.yml"});
//   // r.ok, r.path == "/srv/conf/b.yml"
//
// Thread-safe: pure functions.
#ifndef MOSVEK_CONF_FLAGS_H_
#define MOSVEK_CONF_FLAGS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace conf {

// Directory of the service configuration, relative to the working directory.
inline constexpr std::string_view kConfDir = "../../conf";
// Directory of the game maths, relative to the working directory.
inline constexpr std::string_view kMathsDir = "../../config/mosvek";

// The directories the server reads, as the command line names them
// (absolute, or relative to the working directory).
struct Dirs {
  std::string conf = std::string(kConfDir);
  std::string maths = std::string(kMathsDir);
};

// Takes "--conf-dir DIR", "--conf-dir=DIR", "--maths-dir DIR" and
// "--maths-dir=DIR" out of `args` (the program name first, never taken) into
// `dirs`, so that the service file's own flag rules see the rest; stops at
// "--". Returns the error line ("flag needs an argument: --conf-dir") and
// leaves `args` as it was when a flag has no value or an empty one.
std::string TakeDirFlags(std::vector<std::string>& args, Dirs& dirs);

// `dir` as an absolute clean path: itself when absolute, else under `wd`.
std::string ResolveDir(std::string_view wd, std::string_view dir);

// The usage text of the server: how it is called and every flag with what
// it does and its default; `config_default` is the file --config defaults to.
std::string ServerUsage(std::string_view program,
                        std::string_view config_default);

// Outcome of parsing the arguments for one text flag.
struct FlagParse {
  bool ok = false;
  std::string value;  // the flag's value, or its default when not given
  // When !ok: the error line ("unknown flag: --port"); empty for a request for
  // help, which is rejected too but prints only the usage text.
  std::string error;
};

// Parses `args` for the flag `name` (a text flag with default `def`). Words
// that are not flags are accepted and ignored, "--" ends the flags, and a
// flag given twice keeps its last value.
FlagParse ParseTextFlag(std::span<const std::string> args,
                        std::string_view name, std::string_view def);

// The usage text written with a rejection: "Usage of <program>:" and one line
// describing the flag, its help text and its default.
std::string FlagUsage(std::string_view program, std::string_view name,
                      std::string_view help, std::string_view def);

// Outcome of resolving the configuration file path.
struct ConfigPath {
  bool ok = false;
  std::string path;       // when ok: the file to read
  std::string rejection;  // when !ok: error line (if any) and usage text
};

// Resolves the configuration file from the working directory `wd`, the file
// name `cfg_name`, the flag name `cmd_name` and the arguments after the
// program name. When some argument ends with `cmd_name`, only the first such
// argument and the one after it (or it alone when it is the last) reach the
// flag parser; otherwise all of them do. A flag value that differs from the
// default path is taken relative to the configuration directory, even when it
// is absolute. The configuration directory is `conf_dir`, absolute or
// relative to `wd`. A rejection carries ServerUsage.
// REQUIRES: `wd` is absolute.
ConfigPath ResolveConfigPath(std::string_view wd, std::string_view cfg_name,
                             std::string_view cmd_name,
                             std::string_view program,
                             std::span<const std::string> args,
                             std::string_view conf_dir = kConfDir);

}  // namespace conf

#endif  // MOSVEK_CONF_FLAGS_H_
