// Lenient decoding of YAML values into plain records, on top of yaml-cpp's
// node tree.
//
// Plain scalars are typed as YAML 1.2 reads them (null, true/false, integers,
// floats, otherwise text); quoted scalars are always text. Each target kind
// then accepts whatever converts sensibly:
//   text    <- text; integer as decimal; float in shortest fixed form;
//              true/false as "1"/"0"
//   integer <- integer; float (truncated); true/false as 1/0; text spelling an
//              integer ("42", "0x2a", "052" octal; "" is 0)
//   bool    <- true/false; number (non-zero is true); the texts 1 t T TRUE
//              true True 0 f F FALSE false False ("" is false)
//   list    <- a sequence, or a single value as a one-element list
//   record  <- a mapping whose keys match field names in any letter case;
//              keys that match no field are ignored
// A null or absent value leaves the target untouched. Anything else throws
// DecodeError naming the key path.
//
//   YAML::Node root = YAML::Load("server: {LISTEN: 8080}");
//   std::string listen;
//   conf::DecodeText(conf::Member(conf::Member(root, "Server"), "Listen"),
//                    "Server.Listen", &listen);  // "8080"
//
// Thread-safe: pure functions over the nodes they are given.
#ifndef MOSVEK_CONF_YAML_DECODE_H_
#define MOSVEK_CONF_YAML_DECODE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace conf {

// A value that no lenient conversion fits.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of `map`'s key equal to `name` regardless of letter case (the last
// one when several match), or an undefined node when there is none or `map`
// is not a mapping.
YAML::Node Member(const YAML::Node& map, std::string_view name);

// Throws DecodeError unless `node` is a mapping, null or undefined. Returns
// false for null or undefined: the record keeps its values.
bool ExpectRecord(const YAML::Node& node, std::string_view path);

void DecodeText(const YAML::Node& node, std::string_view path,
                std::string* out);
// REQUIRES: 1 <= bits <= 64. Values outside the signed `bits`-bit range throw.
void DecodeInt(const YAML::Node& node, std::string_view path, int bits,
               int64_t* out);
void DecodeBool(const YAML::Node& node, std::string_view path, bool* out);
void DecodeTextList(const YAML::Node& node, std::string_view path,
                    std::vector<std::string>* out);

template <class Int>
void DecodeInt(const YAML::Node& node, std::string_view path, Int* out) {
  int64_t v = *out;
  DecodeInt(node, path, static_cast<int>(sizeof(Int) * 8), &v);
  *out = static_cast<Int>(v);
}

}  // namespace conf

#endif  // MOSVEK_CONF_YAML_DECODE_H_
