// One random stream: a 64-bit generator (xoshiro256**) behind its own lock.
//
//   slots::random::RandItem stream(42);   // fixed seed, for tests
//   int64_t reel_stop = stream.Intn(37);  // uniform in [0, 37)
//   double u = stream.Float64();          // uniform in [0, 1)
//
// Thread-safe: every draw, integer or float, holds the stream's lock while it
// advances the generator, so concurrent draws never corrupt it.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_RAND_ITEM_H_
#define MOSVEK_LIB_SLOTS_RANDOM_RAND_ITEM_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace slots::random {

// xoshiro256** (Blackman and Vigna): 256 bits of state, fast, and passes the
// usual statistical batteries. Not thread-safe on its own.
class Xoshiro256 {
 public:
  // The state is expanded from `seed` with splitmix64.
  explicit Xoshiro256(uint64_t seed);
  // An all-zero state (the one invalid state) is replaced by a fixed one.
  explicit Xoshiro256(const std::array<uint64_t, 4>& state);
  uint64_t operator()();
  // Unbiased integer in [0, n) by Lemire's multiply-and-reject.
  // REQUIRES: n >= 1.
  uint64_t Below(uint64_t n);
  // 53 random bits scaled into [0, 1).
  double Unit() { return static_cast<double>((*this)() >> 11) * 0x1.0p-53; }

 private:
  std::array<uint64_t, 4> s_;
};

class alignas(64) RandItem {
 public:
  explicit RandItem(uint64_t seed) : gen_(seed) {}
  explicit RandItem(const std::array<uint64_t, 4>& state) : gen_(state) {}
  RandItem(const RandItem&) = delete;
  RandItem& operator=(const RandItem&) = delete;

  // A stream seeded with 256 bits from the operating system's secure random
  // source: independent of the clock and of every other stream.
  static std::unique_ptr<RandItem> FromEntropy();

  // Uniform in [0, n), without bias. Throws std::invalid_argument when
  // n < 1, so a caller's fault is caught by the request's recovery layer
  // rather than dividing by zero.
  int64_t Intn(int64_t n);
  // Uniform in [0, 1) with 53 random bits.
  double Float64();
  // A uniformly random permutation of 0 .. n-1, drawn under one lock hold.
  std::vector<int> Perm(int n);
  // Restarts the stream from `seed` (tests of code that uses a shared
  // generator pin its sequence this way).
  void Seed(uint64_t seed);

 private:
  std::mutex mu_;
  Xoshiro256 gen_;  // guarded by mu_
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_RAND_ITEM_H_
