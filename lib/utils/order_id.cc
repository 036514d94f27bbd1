#include "lib/utils/order_id.h"

#include <chrono>

namespace utils {

namespace {

// Enough for the 13 base-32 digits of any 64-bit value.
constexpr size_t kMaxBase32Digits = 13;

// Writes the digits of `v` so that they end at `end`; returns their start.
char* Base32Digits(uint64_t v, char* end) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  char* p = end;
  do {
    *--p = kDigits[v & 31];
    v >>= 5;
  } while (v != 0);
  return p;
}

}  // namespace

std::string FormatBase32(uint64_t v) {
  char buf[kMaxBase32Digits];
  char* end = buf + kMaxBase32Digits;
  return std::string(Base32Digits(v, end), end);
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

std::string GenOrderID(std::string_view uid) {
  char buf[kMaxBase32Digits];
  char* end = buf + kMaxBase32Digits;
  char* digits = Base32Digits(static_cast<uint64_t>(NowMillis()), end);
  std::string id;
  id.reserve(uid.size() + static_cast<size_t>(end - digits));
  id.append(uid);
  id.append(digits, end);
  return id;
}

}  // namespace utils
