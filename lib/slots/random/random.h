// The engine's random source and the process-wide generators.
//
//   slots::random::InitRandom(slots::random::kStartupKeys);  // at start-up
//   slots::random::Random rnd("", /*is_test=*/false, /*use_new=*/true);
//   int64_t stop = rnd.Intn(reel_length, "ReelAxisCol3");
//
// Thread safety: every function here may be called from any thread; a
// `Random` holds no state of its own beyond its settings and may be shared.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_RANDOM_H_
#define MOSVEK_LIB_SLOTS_RANDOM_RANDOM_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/slots/random/irandom.h"
#include "lib/slots/random/rand_item.h"
#include "lib/slots/random/random_ops.h"

namespace slots::random {

// Routes each draw to the stream named by its key within the operator `Ops`
// (empty: the default operator), or, when `IsUseNewRandom` is false or the
// operator does not exist yet, to the fallback generator.
class Random : public IRandom {
 public:
  Random() = default;
  Random(std::string ops, bool is_test, bool use_new_random,
         RandomRegistry* source = nullptr)
      : Ops(std::move(ops)),
        IsTest(is_test),
        IsUseNewRandom(use_new_random),
        Source(source) {}

  int64_t Intn(int64_t n, std::string_view key) override;
  double Float64(std::string_view key) override;

  // Ops, IsUseNewRandom and Source are fixed once the first draw is made:
  // the operator found then is remembered (operators are never removed).
  std::string Ops;
  bool IsTest = false;  // carried for the caller; no draw consults it
  bool IsUseNewRandom = false;
  // The registry drawn from; nullptr means the process-wide one.
  RandomRegistry* Source = nullptr;

 private:
  RandItem& stream(std::string_view key) {
    if (const RandomOps* ops = ops_.load(std::memory_order_acquire)) {
      return ops->Stream(key);
    }
    return firstStream(key);
  }
  // Looks the operator up (and remembers it) or falls back.
  RandItem& firstStream(std::string_view key);

  // The operator's streams once found, so later draws skip the registry's
  // lock and lookup. Atomic: one Random may serve several threads.
  std::atomic<const RandomOps*> ops_{nullptr};
};

// The process-wide registry. Never destroyed.
RandomRegistry& DefaultRandomRegistry();

// The process-wide registry's operations. Start-up calls InitRandom with
// kStartupKeys before any draw.
void InitRandom(Keys keys);
const RandomOps* GetRandomOps(std::string_view ops);
void InitOpsRandomOne(std::string_view ops, Keys keys);

// `randPro`: the process-wide generator the engine's no-win and scatter
// reassignment code draws from directly. Seeded from entropy; every draw
// holds its lock.
RandItem& RandPro();
int64_t RandProIntn(int64_t n);

// A uniformly random permutation of 0 .. n-1 from a process-wide generator
// of its own, safe for concurrent use.
std::vector<int> Perm(int n);

// A draw in [0, n) that only arranges what a grid shows, never what it pays:
// where the engine starts visiting the candidates of a replacement symbol.
// From a per-thread generator seeded from entropy, without a lock.
// REQUIRES: n >= 1.
uint64_t OrderDraw(uint64_t n);

// While it lives, RandProIntn and Perm on the calling thread draw from
// `gen`, and OrderDraw from `order`, instead of the process-wide and
// per-thread generators, without a lock: a run of the simulator gets those
// draws from seeded streams of its own, so it plays the same grids for the
// same seed. Other threads are not affected. Guards nest; each restores the
// one before it.
//
//   slots::random::Xoshiro256 gen(seed), order(seed2);
//   slots::random::ThreadGenerators use(gen, order);
class ThreadGenerators {
 public:
  ThreadGenerators(Xoshiro256& gen, Xoshiro256& order);
  ~ThreadGenerators();
  ThreadGenerators(const ThreadGenerators&) = delete;
  ThreadGenerators& operator=(const ThreadGenerators&) = delete;

 private:
  Xoshiro256* previous_;
  Xoshiro256* previousOrder_;
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_RANDOM_H_
