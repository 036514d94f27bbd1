// Time-based identifiers: whole milliseconds since the epoch in base 32.
#ifndef MOSVEK_LIB_UTILS_ORDER_ID_H_
#define MOSVEK_LIB_UTILS_ORDER_ID_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// `v` in base 32 with the digits 0-9 then a-v, lower case, no leading zeros
// ("0" for 0).
std::string FormatBase32(uint64_t v);

// Whole milliseconds since the Unix epoch.
int64_t NowMillis();

// `uid` followed by the current time in milliseconds in base 32. Two calls for
// one player within the same millisecond return the same text.
std::string GenOrderID(std::string_view uid);

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_ORDER_ID_H_
