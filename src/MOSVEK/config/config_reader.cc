/*
 * Decodes game, odds and reel settings from JSON text or files, and lists keys the decoders do not
 * know. LoadConfig reads a whole file through Load and gives the text to the decoder for the
 * target's type; DecodeFirstValue then checks the first JSON value as a whole and walks its
 * members into the config struct. Key tables tie this together: a key's index in its table selects
 * the case that fills a field, and UnknownKeys compares against the same tables. Decoding errors
 * travel as strings, empty meaning success, until AsStatus converts them; Load also prints
 * failures to stdout.
 */
#include "src/MOSVEK/config/config_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "src/MOSVEK/json/value_reader.h"

namespace config {
namespace {

using json::ValueReader;
using json::od::object;
using json::od::value;

// Order matters: ReadGame switches on the index, and its default case takes the last key. A key
// added here without a case of its own would be read into MaxWin.
constexpr std::string_view kGameKeys[] = {"minScatter", "scatterSticky",
                                          "scatterRain", "wildMul", "maxWin"};
constexpr std::string_view kOddKeys[] = {"baseBet", "odds"};
// The three reel sets have to stay at indexes 0 to 2, since UnknownKeys looks inside exactly
// those.
constexpr std::string_view kReelConfigKeys[] = {
    "normal", "freeSticky", "freeRain", "weight", "buyFreeSpinScatterWeight"};
// Some keys fill fields of another name: index 6, "wildSpawnHit", goes to StickyWildHit and index
// 8, "rainingWild", to RainingWildHit.
constexpr std::string_view kReelInfoKeys[] = {
    "hit",          "reel",
    "reelWeight",   "wild",
    "wildWeight",   "rowWeight",
    "wildSpawnHit", "wildSpawnHitWeight",
    "rainingWild",  "rainingWildWeight"};

bool ReadIntToInt(ValueReader& r, value v, std::map<int64_t, int64_t>* out) {
  return r.IntKeyMap(v, out,
                     [&](value e, int64_t& slot) { return r.Int(e, &slot); });
}

bool ReadIntLists(ValueReader& r, value v,
                  std::vector<std::vector<int64_t>>* out) {
  return r.Array(v, out, [&](value e, std::vector<int64_t>& slot) {
    return r.IntList(e, &slot);
  });
}

bool ReadGame(ValueReader& r, object obj, GameConfig& out) {
  return r.Members(obj, kGameKeys, [&](int i, value m) {
    switch (i) {
      case 0:
        return r.Int(m, &out.MinScatter);
      case 1:
        return ReadIntToInt(r, m, &out.ScatterSticky);
      case 2:
        return ReadIntToInt(r, m, &out.ScatterRain);
      case 3:
        return r.IntList(m, &out.WildMul);
      default:
        // emplace engages MaxWin before it is read, so a file without "maxWin" leaves the field as
        // it was.
        return r.Double(m, &out.MaxWin.emplace());
    }
  });
}

bool ReadOdd(ValueReader& r, object obj, OddConfig& out) {
  return r.Members(obj, kOddKeys, [&](int i, value m) {
    if (i == 0) return r.Double(m, &out.BaseBet);
    // Odds is nested by two integer keys: {"1": {"3": 50}} sets Odds[1][3] to 50.
    return r.IntKeyMap(m, &out.Odds,
                       [&](value e, std::map<int64_t, int64_t>& slot) {
                         return ReadIntToInt(r, e, &slot);
                       });
  });
}

bool ReadReelInfo(ValueReader& r, value v, ReelInfo& out) {
  return r.Object(v, kReelInfoKeys, [&](int i, value m) {
    switch (i) {
      case 0:
        return r.Double(m, &out.Hit);
      case 1:
        return ReadIntLists(r, m, &out.Reel);
      case 2:
        return ReadIntLists(r, m, &out.ReelWeight);
      case 3:
        return r.IntList(m, &out.Wild);
      case 4:
        return r.IntList(m, &out.WildWeight);
      case 5:
        return r.IntList(m, &out.RowWeight);
      case 6:
        return r.IntKeyMap(m, &out.StickyWildHit,
                           [&](value e, std::vector<double>& slot) {
                             return r.DoubleList(e, &slot);
                           });
      case 7:
        return r.IntKeyMap(m, &out.StickyWildHitWeight,
                           [&](value e, std::vector<int64_t>& slot) {
                             return r.IntList(e, &slot);
                           });
      case 8:
        return r.IntList(m, &out.RainingWildHit);
      default:
        return r.IntList(m, &out.RainingWildWeight);
    }
  });
}

bool ReadReelConfig(ValueReader& r, object obj, ReelConfig& out) {
  return r.Members(obj, kReelConfigKeys, [&](int i, value m) {
    switch (i) {
      case 0:
        return ReadReelInfo(r, m, out.Normal);
      case 1:
        return ReadReelInfo(r, m, out.FreeSticky);
      case 2:
        return ReadReelInfo(r, m, out.FreeRain);
      case 3:
        return r.Int(m, &out.Weight);
      default:
        return r.IntList(m, &out.BuyFreeSpinScatterWeight);
    }
  });
}

// "line L, column C" of byte `at` of `text`, both counted from 1.
std::string Where(std::string_view text, size_t at) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Validates the first value of `text` as a whole, then reads it member by
// member into `out` with `read`.
template <class T, class Read>
std::string DecodeFirstValue(std::string_view text, T* out, bool fold_keys,
                             Read read) {
  json::ValueExtent ext = json::FindFirstValue(text);
  if (ext.begin == ext.end) return "EOF";
  if (!ext.complete) {
    return "unexpected EOF: the file ends at " + Where(text, text.size()) +
           ", inside the value that opens at " + Where(text, ext.begin);
  }
  // Text after the first value is cut off here and does not cause an error.
  std::string_view first = text.substr(ext.begin, ext.end - ext.begin);
  simdjson::padded_string_view padded = json::PaddedCopy(first);
  simdjson::dom::parser validator;
  simdjson::dom::element root;
  // The on-demand parser below checks only what it visits, so this full parse finds syntax errors
  // before out is touched. False tells simdjson not to copy the text, which already has the
  // padding it may read beyond the end.
  if (auto e =
          validator.parse(padded.data(), padded.length(), false).get(root)) {
    return std::string("json: ") + simdjson::error_message(e);
  }
  // A top-level null succeeds and leaves out unchanged.
  if (root.is_null()) return "";
  if (!root.is_object()) return "json: the file does not hold an object";
  // doc and obj refer into parser and padded, so these must outlive the call to read.
  json::od::parser parser;
  json::od::document doc;
  object obj;
  if (auto e = parser.iterate(padded).get(doc)) {
    return std::string("json: ") + simdjson::error_message(e);
  }
  if (auto e = doc.get_object().get(obj)) {
    return std::string("json: ") + simdjson::error_message(e);
  }
  ValueReader r(fold_keys);
  // Reading stops at the first failure, so out may by then be partly filled.
  if (!read(r, obj, *out)) return r.Error();
  return "";
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The system's error text in lower case, as in "no such file or directory".
std::string ErrorText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints `line` and returns it as the failure.
utils::Status Report(utils::StatusCode code, const std::string& line) {
  PrintLine(line);
  return utils::Status(code, line);
}

utils::Status AsStatus(std::string error) {
  if (error.empty()) return utils::Status::Ok();
  return utils::Status::InvalidArgument(std::move(error));
}

template <class T, class Decode>
utils::Status Load(const std::string& dir, const std::string& name, T* target,
                   Decode decode) {
  std::string path = JoinPath(dir, name);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return Report(utils::StatusCode::kNotFound,
                  "Error opening file: open " + path + ": " + ErrorText(errno));
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on error, so ferror decides; errno is saved before fclose
  // can change it.
  int read_errno = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (read_errno != 0) {
    return Report(
        utils::StatusCode::kFailed,
        "Error decoding JSON: read " + path + ": " + ErrorText(read_errno));
  }
  const utils::Status decoded = decode(text, target);
  if (!decoded.ok()) {
    return Report(decoded.code(),
                  "Error decoding JSON: " + path + ": " + decoded.message());
  }
  return utils::Status::Ok();
}

// The keys of `obj` that `names` does not know, as warnings naming `where`
// and, when one differs only in letter case, the name meant.
void Unknown(simdjson::dom::object obj, std::span<const std::string_view> names,
             bool fold, const std::string& where,
             std::vector<std::string>& out) {
  for (auto [key, value] : obj) {
    // With fold equal to the decoder's setting, a key is reported only if the decoder would not
    // match it either.
    if (json::MatchKey(key, names, fold) >= 0) continue;
    std::string line =
        where + ": unknown key \"" + std::string(key) + "\" is not read";
    // This lookup ignores case to suggest a name: under exact matching "maxwin" is unknown, but it
    // yields the hint "maxWin".
    const int meant = json::MatchKey(key, names, true);
    if (meant >= 0) {
      line += " (the key is \"" + std::string(names[meant]) + "\")";
    }
    out.push_back(std::move(line));
  }
}

}  // namespace

// Text that does not parse gives no warnings, as reporting it is left to the decoders. The file
// name picks the tables, and a name that is neither the game nor the odds file counts as reel
// settings. The fold flags must match those the Decode functions pass.
std::vector<std::string> UnknownKeys(std::string_view text,
                                     std::string_view file) {
  std::vector<std::string> out;
  const json::ValueExtent ext = json::FindFirstValue(text);
  if (!ext.complete) return out;
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  const simdjson::padded_string padded(
      text.substr(ext.begin, ext.end - ext.begin));
  if (parser.parse(padded).get(root)) return out;
  const std::string name(file);
  if (name == kGameConfFile) {
    Unknown(root, kGameKeys, false, name, out);
  } else if (name == kOddConfFile) {
    Unknown(root, kOddKeys, false, name, out);
  } else {
    Unknown(root, kReelConfigKeys, true, name, out);
    for (auto [key, value] : root) {
      const int i = json::MatchKey(key, kReelConfigKeys, true);
      simdjson::dom::object set;
      if (i < 0 || i > 2 || value.get(set)) continue;
      Unknown(set, kReelInfoKeys, true,
              name + " " + std::string(kReelConfigKeys[i]), out);
    }
  }
  return out;
}

// cfgName is also compared with the known file names, so it has to come without a directory; that
// belongs in dir. A file that cannot be opened gives an empty list.
std::vector<std::string> UnknownKeysIn(const std::string& dir,
                                       const std::string& cfgName) {
  std::FILE* f = std::fopen(JoinPath(dir, cfgName).c_str(), "rb");
  if (f == nullptr) return {};
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  std::fclose(f);
  return UnknownKeys(text, cfgName);
}

utils::Status DecodeGameConfig(std::string_view text, GameConfig* out) {
  return AsStatus(DecodeFirstValue(text, out, false, ReadGame));
}

utils::Status DecodeOddConfig(std::string_view text, OddConfig* out) {
  return AsStatus(DecodeFirstValue(text, out, false, ReadOdd));
}

// Reel settings match keys without regard to case, unlike the other two decoders, hence true.
utils::Status DecodeReelConfig(std::string_view text, ReelConfig* out) {
  return AsStatus(DecodeFirstValue(text, out, true, ReadReelConfig));
}

// The overload, and with it the decoder, is chosen by the target's type, not by cfgName. After a
// failure the target may hold part of the new values.
utils::Status LoadConfig(const std::string& dir, const std::string& cfgName,
                         GameConfig* target) {
  return Load(dir, cfgName, target, DecodeGameConfig);
}

utils::Status LoadConfig(const std::string& dir, const std::string& cfgName,
                         OddConfig* target) {
  return Load(dir, cfgName, target, DecodeOddConfig);
}

utils::Status LoadConfig(const std::string& dir, const std::string& cfgName,
                         ReelConfig* target) {
  return Load(dir, cfgName, target, DecodeReelConfig);
}

}  // namespace config
