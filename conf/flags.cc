#include "conf/flags.h"

#include <algorithm>
#include <cstdio>

#include "conf/path.h"
#include "lib/utils/quote.h"

namespace conf {
namespace {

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
      if (c == 'h') return Reject("");
      return Reject(std::string("unknown shorthand flag: '") + c + "' in " +
                    std::string(s));
    }
    std::string_view body = s.substr(2);
    if (body.front() == '-' || body.front() == '=') {
      return Reject("bad flag syntax: " + std::string(s));
    }
    size_t eq = body.find('=');
    std::string_view flag = body.substr(0, eq);
    if (flag != name) {
      if (flag == "help") return Reject("");
      return Reject("unknown flag: --" + std::string(flag));
    }
    if (eq != std::string_view::npos) {
      r.value = std::string(body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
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

ConfigPath ResolveConfigPath(std::string_view wd, std::string_view cfg_name,
                             std::string_view cmd_name,
                             std::string_view program,
                             std::span<const std::string> args) {
  const std::string def = JoinPath({wd, kConfDir, cfg_name});
  std::span<const std::string> parsed = args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].ends_with(cmd_name)) {
      parsed = args.subspan(i, std::min<size_t>(2, args.size() - i));
      break;
    }
  }
  FlagParse flag = ParseTextFlag(parsed, cmd_name, def);
  ConfigPath out;
  if (!flag.ok) {
    if (!flag.error.empty()) out.rejection = flag.error + "\n";
    out.rejection += FlagUsage(program, cmd_name, "config file", def);
    return out;
  }
  out.ok = true;
  out.path =
      flag.value == def ? flag.value : JoinPath({wd, kConfDir, flag.value});
  return out;
}

}  // namespace conf
