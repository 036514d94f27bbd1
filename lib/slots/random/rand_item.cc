#include "lib/slots/random/rand_item.h"

#include <numeric>
#include <stdexcept>
#include <string>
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

constexpr uint64_t Rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

}  // namespace

Xoshiro256::Xoshiro256(uint64_t seed) {
  for (uint64_t& w : s_) w = SplitMix64(seed);
}

Xoshiro256::Xoshiro256(const std::array<uint64_t, 4>& state) : s_(state) {
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
}

uint64_t Xoshiro256::operator()() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

uint64_t Xoshiro256::Below(uint64_t n) {
  unsigned __int128 m = static_cast<unsigned __int128>((*this)()) * n;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < n) {
    // Reject the 2^64 mod n lowest products so every result is equally
    // likely.
    const uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>((*this)()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

std::unique_ptr<RandItem> RandItem::FromEntropy() {
  std::array<uint64_t, 4> state;
  FillEntropy(state.data(), sizeof(state));
  return std::make_unique<RandItem>(state);
}

int64_t RandItem::Intn(int64_t n) {
  if (n < 1) {
    throw std::invalid_argument("invalid argument to Intn: " +
                                std::to_string(n));
  }
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int64_t>(gen_.Below(static_cast<uint64_t>(n)));
}

double RandItem::Float64() {
  std::lock_guard<std::mutex> lock(mu_);
  return gen_.Unit();
}

std::vector<int> RandItem::Perm(int n) {
  std::vector<int> p(n > 0 ? n : 0);
  std::iota(p.begin(), p.end(), 0);
  std::lock_guard<std::mutex> lock(mu_);
  for (int i = n - 1; i > 0; --i) {
    std::swap(p[i], p[gen_.Below(static_cast<uint64_t>(i) + 1)]);
  }
  return p;
}

void RandItem::Seed(uint64_t seed) {
  std::lock_guard<std::mutex> lock(mu_);
  gen_ = Xoshiro256(seed);
}

}  // namespace slots::random
