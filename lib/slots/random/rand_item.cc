/*
 * Expands seeds into generator state and supplies the slower parts of a stream: rejected draws,
 * waiting for its lock, entropy seeding, shuffling and reseeding, the last two touching the
 * generator only under the lock.
 */
#include "lib/slots/random/rand_item.h"

#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "lib/slots/random/entropy.h"

namespace slots::random {
namespace {

uint64_t SplitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

Xoshiro256::Xoshiro256(uint64_t seed) {
  for (uint64_t& w : s_) w = SplitMix64(seed);
}

Xoshiro256::Xoshiro256(const std::array<uint64_t, 4>& state) : s_(state) {
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
}

unsigned __int128 Xoshiro256::reject(unsigned __int128 m, uint64_t n) {
  // Unsigned wraparound makes 0 - n equal 2^64 - n, so this is 2^64 mod n: for n = 6 it is 4, and
  // low halves 0 to 3 are drawn again.
  const uint64_t threshold = (0 - n) % n;
  while (static_cast<uint64_t>(m) < threshold) {
    m = static_cast<unsigned __int128>((*this)()) * n;
  }
  return m;
}

void StreamLock::wait() noexcept {
  int spins = 0;
  // Relaxed is enough, since lock() must still win its acquiring exchange after this returns.
  while (locked_.load(std::memory_order_relaxed)) {
    if (spins < 100) {
      ++spins;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

std::unique_ptr<RandItem> RandItem::FromEntropy() {
  std::array<uint64_t, 4> state;
  FillEntropy(state.data(), sizeof(state));
  return std::make_unique<RandItem>(state);
}

void RandItem::throwBadBound(int64_t n) {
  throw std::invalid_argument("invalid argument to Intn: " + std::to_string(n));
}

std::vector<int> RandItem::Perm(int n) {
  std::vector<int> p(n > 0 ? n : 0);
  std::iota(p.begin(), p.end(), 0);
  StreamLockHolder lock(mu_);
  // Each position swaps with one at or below it: n = 4 draws below 4, 3 and 2. For n of 1 or less
  // nothing is drawn.
  for (int i = n - 1; i > 0; --i) {
    std::swap(p[i], p[gen_.Below(static_cast<uint64_t>(i) + 1)]);
  }
  return p;
}

void RandItem::Seed(uint64_t seed) {
  StreamLockHolder lock(mu_);
  gen_ = Xoshiro256(seed);
}

}  // namespace slots::random
