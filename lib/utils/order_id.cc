#include "lib/utils/order_id.h"

#include <algorithm>
#include <chrono>

namespace utils {

std::string FormatBase32(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string s;
  do {
    s += kDigits[v & 31];
    v >>= 5;
  } while (v != 0);
  std::reverse(s.begin(), s.end());
  return s;
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

std::string GenOrderID(std::string_view uid) {
  std::string id(uid);
  id += FormatBase32(static_cast<uint64_t>(NowMillis()));
  return id;
}

}  // namespace utils
