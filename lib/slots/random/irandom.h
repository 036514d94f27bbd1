// The random source of the spin engine: every draw names the stream (key) it
// comes from.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_IRANDOM_H_
#define MOSVEK_LIB_SLOTS_RANDOM_IRANDOM_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace slots::random {

// Implementations are safe for concurrent use unless they say otherwise.
class IRandom {
 public:
  virtual ~IRandom() = default;
  // A uniformly distributed integer in [0, n), without bias.
  // REQUIRES: n >= 1.
  virtual int64_t Intn(int64_t n, std::string_view key) = 0;
  // A uniformly distributed double in [0, 1) with 53 random bits.
  virtual double Float64(std::string_view key) = 0;

  // The draws of the engine's helper generator `randPro` (no-win rewrites,
  // scatters taken off a bought trigger): uniform in [0, n). REQUIRES: n >= 1.
  // By default the process-wide randPro (random.h); a scripted or seeded
  // source may answer them itself.
  virtual int64_t ProIntn(int64_t n);
  // A uniformly random permutation of 0 .. n-1 into `out` (the column order
  // of a bought trigger's scatter reassignment). By default from the
  // process-wide permutation generator (random.h).
  virtual void PermColumns(int64_t n, std::vector<int64_t>& out);
  // A draw in [0, n) that only arranges what a grid shows, never what it
  // pays (where a no-win rewrite starts visiting its candidates). By default
  // the calling thread's order generator (random.h). REQUIRES: n >= 1.
  virtual uint64_t OrderDraw(uint64_t n);
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_IRANDOM_H_
