/*
 * Turns the server's command line into directories, a configuration file path or the text of a
 * rejection. TakeDirFlags has to run before ResolveConfigPath, because ParseTextFlag rejects every
 * flag but the one it is asked for. ResolveConfigPath narrows the arguments, parses them and
 * places the result under the configuration directory. Failures come back as strings: an empty one
 * means success from TakeDirFlags, but a help request in a FlagParse whose ok is false.
 */
#include "conf/flags.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "conf/path.h"
#include "lib/utils/quote.h"

namespace conf {
namespace {

// Relies on FlagParse starting with ok == false. The value stays empty, so it means nothing after
// a rejection.
FlagParse Reject(std::string error) {
  FlagParse r;
  r.error = std::move(error);
  return r;
}

}  // namespace

FlagParse ParseTextFlag(std::span<const std::string> args,
                        std::string_view name, std::string_view def) {
  FlagParse r;
  r.value = std::string(def);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') continue;  // a plain word, or "-"
    if (s == "--") break;                       // the rest are plain words
    if (s[1] != '-') {
      // A group of one-letter flags; none is declared, "h" asks for help.
      char c = s[1];
      // Only the first letter counts, so "-help" and "-hx" ask for help too, while "-config" is
      // rejected for its 'c'.
      if (c == 'h') return Reject("");
      return Reject(std::string("unknown shorthand flag: '") + c + "' in " +
                    std::string(s));
    }
    std::string_view body = s.substr(2);
    // The body has at least one character, since a bare "--" has already ended the loop, so
    // front() is valid. "---x" and "--=x" stop here.
    if (body.front() == '-' || body.front() == '=') {
      return Reject("bad flag syntax: " + std::string(s));
    }
    size_t eq = body.find('=');
    std::string_view flag = body.substr(0, eq);
    if (flag != name) {
      if (flag == "help") return Reject("");
      return Reject("unknown flag: --" + std::string(flag));
    }
    // The first '=' splits, so "--config=a=b" gives "a=b" and "--config=" gives an empty value
    // without touching the next word.
    if (eq != std::string_view::npos) {
      r.value = std::string(body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next word is the value whatever it looks like: "--config --help" yields "--help".
      // Advancing i keeps it from being read as a flag.
      r.value = args[++i];
    } else {
      return Reject("flag needs an argument: " + std::string(s));
    }
  }
  r.ok = true;
  return r;
}

std::string FlagUsage(std::string_view program, std::string_view name,
                      std::string_view help, std::string_view def) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  out += "      --" + std::string(name) + " string   " + std::string(help);
  if (!def.empty()) out += " (default " + utils::Quote(def) + ")";
  return out + "\n";
}

std::string TakeDirFlags(std::vector<std::string>& args, Dirs& dirs) {
  // The targets point into dirs, so values are stored as they are found. After an error dirs may
  // already hold those of earlier flags, whereas args is replaced only at the very end.
  const std::pair<std::string_view, std::string*> flags[] = {
      {"--conf-dir", &dirs.conf}, {"--maths-dir", &dirs.maths}};
  if (args.empty()) return "";
  std::vector<std::string> kept = {args[0]};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The "--" itself is kept, so that a later parse of args stops at the same place.
      kept.insert(kept.end(), args.begin() + static_cast<ptrdiff_t>(i),
                  args.end());
      break;
    }
    bool taken = false;
    for (const auto& [name, target] : flags) {
      std::string value;
      // A flag matches as the bare name, with its value in the next word, or as the name directly
      // followed by '='. "--conf-directory=x" does neither and stays in args.
      if (a == name) {
        if (i + 1 >= args.size()) {
          return "flag needs an argument: " + std::string(name);
        }
        value = args[++i];
      } else if (a.size() > name.size() && a.starts_with(name) &&
                 a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
      } else {
        continue;
      }
      // ResolveDir would turn an empty directory into the working directory itself, so it is
      // refused here.
      if (value.empty()) return "empty directory in " + std::string(name);
      *target = value;
      taken = true;
      break;
    }
    if (!taken) kept.push_back(a);
  }
  args = std::move(kept);
  return "";
}

std::string ResolveDir(std::string_view wd, std::string_view dir) {
  // The result is absolute only if wd is. For example, "/srv/game/bin" with "../../conf" gives
  // "/srv/conf".
  if (!dir.empty() && dir.front() == '/') return CleanPath(dir);
  return JoinPath({wd, dir});
}

std::string ServerUsage(std::string_view program,
                        std::string_view config_default) {
  const std::string p(program);
  std::string out = "Usage of " + p + ":\n";
  out += "  " + p + " [file] [flags]           serve\n";
  out += "  " + p +
         " --check [file] [flags]   read the settings and the maths, print "
         "what was found, exit 0 (\"ok\") or 1 (every problem listed)\n";
  out += "  " + p + " --version                print the version and build\n";
  out +=
      "  file: the service file inside the configuration directory "
      "(default \"server.yml\")\n";
  out += "Flags:\n";
  out += "      --config string   config file (default " +
         utils::Quote(config_default) +
         "); taken inside the configuration directory even when absolute\n";
  out +=
      "      --conf-dir dir    the configuration directory, absolute or "
      "relative to the working directory (default " +
      utils::Quote(kConfDir) + ")\n";
  out +=
      "      --maths-dir dir   the game maths directory (gameConf.json, "
      "oddConf.json, rtp_100.json, rtp_sample_buyfree.json), absolute or "
      "relative to the working directory (default " +
      utils::Quote(kMathsDir) + ")\n";
  out +=
      "      --check           check the settings and the maths; nothing is "
      "served\n";
  out += "      --version         print the version and build, then exit\n";
  out += "  -h, --help            print this text (exit status 2)\n";
  return out;
}

ConfigPath ResolveConfigPath(std::string_view wd, std::string_view cfg_name,
                             std::string_view cmd_name,
                             std::string_view program,
                             std::span<const std::string> args,
                             std::string_view conf_dir) {
  const std::string base = ResolveDir(wd, conf_dir);
  const std::string def = JoinPath({base, cfg_name});
  std::span<const std::string> parsed = args;
  for (size_t i = 0; i < args.size(); ++i) {
    // Matches a suffix, so "--config" and a plain "my-config" both narrow the parse, but
    // "--config=b.yml" does not. Hence "--port --config b.yml" passes, as "--port" is never
    // parsed, while "--port --config=b.yml" is rejected.
    if (args[i].ends_with(cmd_name)) {
      // The minimum keeps the span inside args when the match is the last word; the parser then
      // reports the missing value.
      parsed = args.subspan(i, std::min<size_t>(2, args.size() - i));
      break;
    }
  }
  FlagParse flag = ParseTextFlag(parsed, cmd_name, def);
  ConfigPath out;
  if (!flag.ok) {
    // A help request has an empty error and gets the usage text without a blank line before it.
    if (!flag.error.empty()) out.rejection = flag.error + "\n";
    out.rejection += ServerUsage(program, def);
    return out;
  }
  out.ok = true;
  // The default already contains base, and joining it again would give
  // "/srv/conf/srv/conf/server.yml". Any other value goes under base, so "/etc/x.yml" becomes
  // "/srv/conf/etc/x.yml".
  out.path = flag.value == def ? flag.value : JoinPath({base, flag.value});
  return out;
}

}  // namespace conf
