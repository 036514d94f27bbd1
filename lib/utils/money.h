// Money rounding shared by the session values, the engine and the simulation.
#ifndef MOSVEK_LIB_UTILS_MONEY_H_
#define MOSVEK_LIB_UTILS_MONEY_H_

#include <cmath>

namespace utils {

// Rounds `v` to 9 decimal places (multiply by 1e9, round halves away from
// zero, divide), all in doubles, so amounts never carry more than 9 decimals
// of noise. Not-a-number stays not-a-number. Despite its name it parses
// nothing: it is the one rounding every money amount goes through.
inline double ParseFloat64(double v) { return std::round(v * 1e9) / 1e9; }

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_MONEY_H_
