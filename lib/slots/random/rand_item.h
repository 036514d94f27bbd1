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
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/utils/thread_annotations.h"

namespace slots::random {

// xoshiro256** (Blackman and Vigna): 256 bits of state, fast, and passes the
// usual statistical batteries. Not thread-safe on its own.
class Xoshiro256 {
 public:
  // The state is expanded from `seed` with splitmix64.
  explicit Xoshiro256(uint64_t seed);
  // An all-zero state (the one invalid state) is replaced by a fixed one.
  explicit Xoshiro256(const std::array<uint64_t, 4>& state);
  uint64_t operator()() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Unbiased integer in [0, n) by Lemire's multiply-and-reject.
  // REQUIRES: n >= 1.
  uint64_t Below(uint64_t n) {
    unsigned __int128 m = static_cast<unsigned __int128>((*this)()) * n;
    if (static_cast<uint64_t>(m) < n) m = reject(m, n);
    return static_cast<uint64_t>(m >> 64);
  }
  // 53 random bits scaled into [0, 1).
  double Unit() { return static_cast<double>((*this)() >> 11) * 0x1.0p-53; }

 private:
  static constexpr uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  // The rare slow path of Below: draws again while the product falls among
  // the 2^64 mod n lowest ones, so every result is equally likely.
  unsigned __int128 reject(unsigned __int128 m, uint64_t n);

  std::array<uint64_t, 4> s_;
};

// A lock for critical sections of a few nanoseconds (one generator step):
// taking it free costs one atomic exchange and releasing it one store, about
// half of what a std::mutex pays. A waiter spins briefly, then yields its
// time slice so a preempted holder can finish. Meets BasicLockable.
class CAPABILITY("mutex") StreamLock {
 public:
  void lock() noexcept ACQUIRE() {
    while (locked_.exchange(true, std::memory_order_acquire)) wait();
  }
  void unlock() noexcept RELEASE() {
    locked_.store(false, std::memory_order_release);
  }

 private:
  void wait() noexcept;  // until the lock looks free

  std::atomic<bool> locked_{false};
};

// Holds a StreamLock for its scope.
class SCOPED_CAPABILITY StreamLockHolder {
 public:
  explicit StreamLockHolder(StreamLock& mu) ACQUIRE(mu) : mu_(mu) {
    mu_.lock();
  }
  ~StreamLockHolder() RELEASE() { mu_.unlock(); }
  StreamLockHolder(const StreamLockHolder&) = delete;
  StreamLockHolder& operator=(const StreamLockHolder&) = delete;

 private:
  StreamLock& mu_;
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
  int64_t Intn(int64_t n) {
    if (n < 1) throwBadBound(n);
    StreamLockHolder lock(mu_);
    return static_cast<int64_t>(gen_.Below(static_cast<uint64_t>(n)));
  }
  // Uniform in [0, 1) with 53 random bits.
  double Float64() {
    StreamLockHolder lock(mu_);
    return gen_.Unit();
  }
  // A uniformly random permutation of 0 .. n-1, drawn under one lock hold.
  std::vector<int> Perm(int n);
  // Restarts the stream from `seed` (tests of code that uses a shared
  // generator pin its sequence this way).
  void Seed(uint64_t seed);

 private:
  [[noreturn]] static void throwBadBound(int64_t n);

  StreamLock mu_;
  Xoshiro256 gen_ GUARDED_BY(mu_);
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_RAND_ITEM_H_
