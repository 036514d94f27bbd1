// The random source of the spin engine: every draw names the stream (key) it
// comes from.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_IRANDOM_H_
#define MOSVEK_LIB_SLOTS_RANDOM_IRANDOM_H_

#include <cstdint>
#include <string_view>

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
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_IRANDOM_H_
