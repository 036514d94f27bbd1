// Money rounding shared by the session values, the engine and the simulation.
#ifndef MOSVEK_LIB_UTILS_MONEY_H_
#define MOSVEK_LIB_UTILS_MONEY_H_

#include <cmath>
#include <cstdint>

namespace utils {

// Rounds `v` to 9 decimal places (multiply by 1e9, round halves away from
// zero, divide), all in doubles, so amounts never carry more than 9 decimals
// of noise. Not-a-number stays not-a-number. Despite its name it parses
// nothing: it is the one rounding every money amount goes through. The
// result is std::round's, sign of a zero included, computed inline without
// a branch on the fraction (the call into the maths library cost a settled
// spin more than its arithmetic).
inline double ParseFloat64(double v) {
  const double x = v * 1e9;
  if (!(std::fabs(x) < 0x1p52)) return std::round(x) / 1e9;       // no fraction
  const double t = static_cast<double>(static_cast<int64_t>(x));  // exact
  const double f = x - t;                                         // exact
  const double r =
      t + static_cast<double>(f >= 0.5) - static_cast<double>(f <= -0.5);
  return std::copysign(r, x) / 1e9;
}

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_MONEY_H_
