// Number texts shared by the JSON writer, the logger and the simulation report.
//
// Clients parse these texts, so they follow one fixed convention: the shortest
// decimal digits that read back to the same double, in exponent form only when
// the decimal exponent is below -4 or at least 6 ("1e+06", "2.5e+06", "1e-05").
// Thread-safe: pure functions.
#ifndef MOSVEK_LIB_UTILS_NUMBER_FORMAT_H_
#define MOSVEK_LIB_UTILS_NUMBER_FORMAT_H_

#include <cstdint>
#include <string>

namespace utils {

// Appends the shortest round-trip form of `v`, switching to exponent form
// (sign and at least two exponent digits) below 1e-4 and from 1e+06 upward.
// Not-a-number is "NaN", infinities "+Inf" and "-Inf".
void AppendShortestFloat(std::string& out, double v);
std::string FormatShortestFloat(double v);

// The shortest round-trip digits of `v` without any exponent ("0.00001",
// "1000000"). Not-a-number and infinities as above.
std::string FormatShortestFixed(double v);

// `v` in fixed-point notation with exactly `decimals` digits after the point.
std::string FormatFixed(double v, int decimals);

// Appends a signed integer in decimal.
void AppendInt(std::string& out, int64_t v);

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_NUMBER_FORMAT_H_
