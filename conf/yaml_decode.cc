/*
 * Converts YAML nodes into the text, integers, booleans and lists of the configuration. Resolve
 * types a scalar by its spelling, and the Decode functions convert that type to the wanted one, so
 * a plain 3 can fill a text setting and a quoted "3" an integer one. An undefined or null node
 * leaves the output untouched, which lets a caller preset defaults. A value that does not fit
 * throws DecodeError with the key's path, before the output is assigned.
 */
#include "conf/yaml_decode.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "lib/utils/number_format.h"

namespace conf {
namespace {

// A scalar after YAML 1.2 typing.
struct Scalar {
  // The kind tells which of b, i and d was filled. The text keeps the original spelling of every
  // non-null scalar, for error messages and for a second parse.
  enum class Kind { kNull, kBool, kInt, kFloat, kText };
  Kind kind = Kind::kNull;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  std::string text;
};

[[noreturn]] void Fail(std::string_view path, std::string_view expected,
                       std::string_view got) {
  throw DecodeError("config key '" + std::string(path) + "': expected " +
                    std::string(expected) + ", got " + std::string(got));
}

std::string_view Describe(const YAML::Node& node) {
  if (node.IsSequence()) return "a list";
  if (node.IsMap()) return "a mapping";
  return "a value";
}

// Reads `digits` in `base` into a signed 64-bit value. False when empty, when
// a character is not a digit of the base, or when the value does not fit.
bool ParseDigits(std::string_view digits, int base, bool neg, int64_t* out) {
  if (digits.empty()) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t v = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) return false;
    // Tested before multiplying, so v never passes 2^63. In base 10 with v = 922337203685477580, a
    // digit 8 gives exactly the limit and passes, while 9 is refused.
    if (v > (kLimit - digit) / base) return false;
    v = v * base + digit;
  }
  // The magnitude 2^63 exists only as a negative number. The negation below is done unsigned
  // because negating it as a signed value would overflow.
  if (v == kLimit && !neg) return false;
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Splits an optional sign off `s`.
bool TakeSign(std::string_view* s) {
  // False stands for a plus sign as well as for no sign at all.
  if (s->empty() || ((*s)[0] != '+' && (*s)[0] != '-')) return false;
  bool neg = (*s)[0] == '-';
  s->remove_prefix(1);
  return neg;
}

// An integer written in text the way a programmer writes one: optional sign,
// then a 0x / 0o / 0b prefix, a leading 0 for octal, or decimal digits.
bool ParseInteger(std::string_view s, int64_t* out) {
  bool neg = TakeSign(&s);
  int base = 10;
  // A leading zero means octal here, so the quoted text "010" is 8 and "09" fails, whereas
  // IsPlainInt reads an unquoted 010 as 10. A lone "0" must skip this branch, or no digits would
  // remain.
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1] | 0x20;  // lower case
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    s.remove_prefix(p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
  }
  return ParseDigits(s, base, neg, out);
}

bool IsPlainBool(const std::string& s, bool* out) {
  if (s == "true" || s == "True" || s == "TRUE") return *out = true, true;
  if (s == "false" || s == "False" || s == "FALSE") return *out = false, true;
  return false;
}

// A plain YAML integer: decimal digits (leading zeros stay decimal), 0x hex
// or 0o octal, with an optional sign.
bool IsPlainInt(std::string_view s, int64_t* out) {
  bool neg = TakeSign(&s);
  int base = 10;
  // Only lower-case prefixes count as plain integers. "0X10" resolves to text, which DecodeInt
  // still reads as 16 through ParseInteger.
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  }
  return ParseDigits(s, base, neg, out);
}

bool IsPlainFloat(const std::string& s, double* out) {
  // The pattern also matches bare digits, so an integer too large for 64 bits ends up as a float.
  static const std::regex kFloat(
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
  if (std::regex_match(s, kFloat)) {
    *out = std::strtod(s.c_str(), nullptr);
    return true;
  }
  std::string_view v = s;
  bool neg = TakeSign(&v);
  if (v == ".inf" || v == ".Inf" || v == ".INF") {
    *out = neg ? -std::numeric_limits<double>::infinity()
               : std::numeric_limits<double>::infinity();
    return true;
  }
  // Compared with its sign still attached, so "-.nan" is text, unlike "-.inf".
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// REQUIRES: node is null or a scalar.
Scalar Resolve(const YAML::Node& node) {
  // The order of the tests matters: "42" also fits the float pattern, so integers are tried first.
  Scalar out;
  if (node.IsNull()) return out;
  out.text = node.Scalar();
  const std::string& tag = node.Tag();
  // Quoted scalars ("!") and explicit !!str are text whatever they spell.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") {
    out.kind = Scalar::Kind::kText;
  } else if (IsPlainBool(out.text, &out.b)) {
    out.kind = Scalar::Kind::kBool;
  } else if (IsPlainInt(out.text, &out.i)) {
    out.kind = Scalar::Kind::kInt;
  } else if (IsPlainFloat(out.text, &out.d)) {
    out.kind = Scalar::Kind::kFloat;
  } else {
    out.kind = Scalar::Kind::kText;
  }
  return out;
}

bool InRange(int64_t v, int bits) {
  // Returns early because -lim would overflow at 64 bits. For 8 bits lim is 128 and the range is
  // -128 to 127.
  if (bits >= 64) return true;
  const int64_t lim = int64_t{1} << (bits - 1);
  return v >= -lim && v < lim;
}

// Text for a scalar already known not to be null.
std::string ScalarText(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::kBool:
      // A plain true becomes "1" as text; quoting it in the file keeps the word.
      return s.b ? "1" : "0";
    case Scalar::Kind::kInt:
      // Rebuilt from the value, so a plain 0x10 gives "16" and 007 gives "7".
      return std::to_string(s.i);
    case Scalar::Kind::kFloat:
      return utils::FormatShortestFixed(s.d);
    default:
      return s.text;
  }
}

}  // namespace

YAML::Node Member(const YAML::Node& map, std::string_view name) {
  YAML::Node found;
  if (!map.IsMap()) return found;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) continue;
    const std::string& key = kv.first.Scalar();
    // The lengths are compared first because strncasecmp looks only at the first name.size()
    // characters and would accept a longer key.
    if (key.size() == name.size() &&
        strncasecmp(key.data(), name.data(), name.size()) == 0) {
      // There is no break, so the last matching key wins. With reset only the handle moves; a
      // plain assignment on a second match would change the document's own node.
      found.reset(kv.second);
    }
  }
  return found;
}

bool ExpectRecord(const YAML::Node& node, std::string_view path) {
  // False tells the caller that there is nothing to decode, which is not an error.
  if (!node.IsDefined() || node.IsNull()) return false;
  if (!node.IsMap())
    Fail(path, "a mapping", node.IsSequence() ? "a list" : "a value");
  return true;
}

void DecodeText(const YAML::Node& node, std::string_view path,
                std::string* out) {
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsScalar()) Fail(path, "text", Describe(node));
  *out = ScalarText(Resolve(node));
}

void DecodeInt(const YAML::Node& node, std::string_view path, int bits,
               int64_t* out) {
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsScalar()) Fail(path, "an integer", Describe(node));
  Scalar s = Resolve(node);
  int64_t v = 0;
  switch (s.kind) {
    case Scalar::Kind::kBool:
      v = s.b ? 1 : 0;
      break;
    case Scalar::Kind::kInt:
      v = s.i;
      break;
    // Negating the comparison also refuses NaN. The bound lies below 2^63, about 9.22e18, so the
    // cast is defined; 2.9 gives 2 and -2.9 gives -2.
    case Scalar::Kind::kFloat:
      // Truncated toward zero; values no integer can hold are refused.
      if (!(std::fabs(s.d) < 9.2e18))
        Fail(path, "an integer", "'" + s.text + "'");
      v = static_cast<int64_t>(s.d);
      break;
    default:
      // A quoted empty string sets the value to 0, while a null returned earlier and kept the old
      // value.
      if (s.text.empty()) {
        v = 0;
      } else if (!ParseInteger(s.text, &v)) {
        Fail(path, "an integer", "'" + s.text + "'");
      }
  }
  // Checked after every kind of conversion, so 40000 is refused for 16 bits whether written plain,
  // quoted or as 4e4.
  if (!InRange(v, bits)) {
    Fail(path, "a " + std::to_string(bits) + "-bit integer",
         "'" + s.text + "'");
  }
  *out = v;
}

void DecodeBool(const YAML::Node& node, std::string_view path, bool* out) {
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsScalar()) Fail(path, "a boolean", Describe(node));
  Scalar s = Resolve(node);
  switch (s.kind) {
    case Scalar::Kind::kBool:
      *out = s.b;
      return;
    case Scalar::Kind::kInt:
      *out = s.i != 0;
      return;
    case Scalar::Kind::kFloat:
      *out = s.d != 0;
      return;
    default:
      break;
  }
  // Quoted booleans arrive here, as do words such as yes and off, which YAML 1.2 does not type as
  // booleans and which are refused.
  const std::string& t = s.text;
  if (t.empty() || t == "0" || t == "f" || t == "F" || t == "FALSE" ||
      t == "false" || t == "False") {
    *out = false;
  } else if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" ||
             t == "True") {
    *out = true;
  } else {
    Fail(path, "a boolean", "'" + t + "'");
  }
}

void DecodeTextList(const YAML::Node& node, std::string_view path,
                    std::vector<std::string>* out) {
  if (!node.IsDefined() || node.IsNull()) return;
  // Collected apart from the output, so a bad item leaves the caller's list as it was.
  std::vector<std::string> items;
  if (node.IsSequence()) {
    for (size_t i = 0; i < node.size(); ++i) {
      std::string item;
      // The index goes into the path, so an error names the item, as in "Addrs[2]". A null item
      // keeps its place as an empty string.
      DecodeText(node[i], std::string(path) + "[" + std::to_string(i) + "]",
                 &item);
      items.push_back(std::move(item));
    }
  } else if (node.IsMap()) {
    // An empty mapping "{}" is accepted as an empty list.
    if (node.size() != 0) Fail(path, "a list", "a mapping");
  } else {
    // A single scalar counts as a list of one item.
    std::string item;
    DecodeText(node, path, &item);
    items.push_back(std::move(item));
  }
  *out = std::move(items);
}

}  // namespace conf
