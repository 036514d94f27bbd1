// Round ids: one per settled spin, unique across instances and restarts and
// sortable by time.
//
//   std::string id = utils::NewRoundId();  // "1797528896123-9f3a0c41-00002a"
//
// The text is the milliseconds since the Unix epoch in 13 decimal digits, a
// random part drawn once per process (8 hex digits) and a per-process count
// (6 hex digits, wrapping): 29 characters. Ids sort by their millisecond as
// text; two processes share a random part with odds of 1 in 2^32, and then
// still differ unless they also count to the same value within the same
// millisecond. Thread-safe.
#ifndef MOSVEK_LIB_UTILS_ROUND_ID_H_
#define MOSVEK_LIB_UTILS_ROUND_ID_H_

#include <cstdint>
#include <string>

namespace utils {

inline constexpr size_t kRoundIdLength = 29;

std::string NewRoundId();
// The same at a given time, for tests.
std::string RoundIdAt(int64_t millis);

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_ROUND_ID_H_
