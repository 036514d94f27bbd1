/*
 * Joins time, a per-process random number and a shared counter into fixed-width ids.
 */
#include "lib/utils/round_id.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "lib/utils/order_id.h"

namespace utils {
namespace {

uint32_t ProcessPart() {
  static const uint32_t part = [] {
    std::random_device rd;
    return static_cast<uint32_t>(rd());
  }();
  return part;
}

}  // namespace

std::string RoundIdAt(int64_t millis) {
  static std::atomic<uint32_t> count{0};
  // The mask keeps six hex digits, so ffffff is followed by 000000.
  const uint32_t n = count.fetch_add(1, std::memory_order_relaxed) & 0xffffff;
  char buf[kRoundIdLength + 1];
  // Needs `millis` to fit 13 characters; a longer one pushes count digits out.
  std::snprintf(buf, sizeof(buf), "%013lld-%08x-%06x",
                static_cast<long long>(millis), ProcessPart(), n);
  return std::string(buf, kRoundIdLength);
}

std::string NewRoundId() { return RoundIdAt(NowMillis()); }

}  // namespace utils
