#include "lib/utils/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace utils {
namespace {

// Returns true and appends the text of a non-finite value.
bool AppendNonFinite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

// Exact powers of ten, for decimals of up to nine places.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Money and multipliers are rounded to nine decimals, so most numbers written
// are short decimals. For 1e-4 <= |v| < 1e6 not whole, finds the fewest
// places k (at most nine) whose decimal reads back as v and appends it in
// fixed notation, which is the shortest form. `n / 10^k == |v|` is exactly
// that test: both are exact doubles, so the division rounds n * 10^-k to the
// nearest double as reading its text does. Another decimal with as few digits
// cannot read back as v too, since doubles below a million are far closer
// together than 10^-9. Returns false, appending nothing, for other values.
bool appendShortDecimal(std::string& out, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e6)) return false;
  for (size_t k = 1; k < std::size(kPow10); ++k) {
    // The nearest integer: a * 10^k < 1e15, so its fraction is exact.
    const double scaled = a * kPow10[k];
    auto n = static_cast<int64_t>(scaled);
    if (scaled - static_cast<double>(n) >= 0.5) ++n;
    if (static_cast<double>(n) / kPow10[k] != a) continue;
    char digits[24];
    const size_t len = static_cast<size_t>(
        std::to_chars(digits, digits + sizeof(digits), n).ptr - digits);
    if (v < 0) out += '-';
    if (len <= k) {
      out += "0.";
      out.append(k - len, '0');
      out.append(digits, len);
    } else {
      out.append(digits, len - k);
      out += '.';
      out.append(digits + len - k, k);
    }
    return true;
  }
  return false;
}

}  // namespace

void AppendShortestFloat(std::string& out, double v) {
  if (AppendNonFinite(out, v)) return;
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  // Whole numbers below a million, most amounts and counts of a document,
  // are their integer digits.
  if (std::fabs(v) < 1e6 && v == std::trunc(v)) {
    AppendInt(out, static_cast<int64_t>(v));
    return;
  }
  if (appendShortDecimal(out, v)) return;
  // Shortest scientific form: "d[.ddd]e(+|-)XX".
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  bool neg = mant.front() == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  digits.reserve(mant.size());
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (neg) out += '-';
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    AppendInt(out, a);
    return;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len, std::string::npos);
  }
}

std::string FormatShortestFloat(double v) {
  std::string s;
  AppendShortestFloat(s, v);
  return s;
}

std::string FormatShortestFixed(double v) {
  std::string s;
  if (AppendNonFinite(s, v)) return s;
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  s.assign(buf, res.ptr - buf);
  return s;
}

std::string FormatFixed(double v, int decimals) {
  std::string s;
  if (AppendNonFinite(s, v)) return s;
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed,
                           decimals);
  s.assign(buf, res.ptr - buf);
  return s;
}

void AppendInt(std::string& out, int64_t v) {
  if (static_cast<uint64_t>(v) < 10) {  // codes, rows and columns
    out += static_cast<char>('0' + v);
    return;
  }
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr - buf);
}

}  // namespace utils
