// Text shown inside a log or usage line.
#ifndef MOSVEK_LIB_UTILS_QUOTE_H_
#define MOSVEK_LIB_UTILS_QUOTE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace utils {

// `s` double-quoted, with quotes, backslashes and control characters
// escaped, so outside text can never start a line of its own.
inline std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_QUOTE_H_
