// The weighted picks every random choice of the engine core is made of.
// Each draw names its stream (the keys below): a server routes the keys to
// an operator's streams, a simulator serves them all from one generator.
//
// `Rng` is any source with
//   int64_t Intn(int64_t n, std::string_view key);  // uniform in [0, n)
//   double Float64(std::string_view key);           // uniform in [0, 1)
//   int64_t ProIntn(int64_t n);     // the helper stream (no-win rewrites)
//   uint64_t OrderDraw(uint64_t n); // draws that only arrange, never pay
// slots::random::IRandom is one; a final class lets the draws inline.
// A source may also lend a copy of its keyed stream for a run of keyed
// draws, written back after them:
//   auto k = rng.Keyed();  // k.Intn(n, key), k.Float64(key)
//   rng.Keep(k);
// The grid's columns are drawn that way: the copy, which no pointer reaches,
// stays in registers while the grid's bytes are stored.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_DRAWS_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_DRAWS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace engine {

// The picks sit on the spin's critical path, one after another: inlined,
// each is a few instructions around its draw.
#define MOSVEK_ENGINE_INLINE inline __attribute__((always_inline))

// The hit draw of a spin ("Real" stream), the rows of a column, the wild
// codes, spawned wilds and a bought trigger's scatters.
inline constexpr std::string_view kKeyHit = "RealAxisWin";
inline constexpr std::string_view kKeyRows = "ReelAxisRows";
inline constexpr std::string_view kKeyWild = "ReelAxisWild";
inline constexpr std::string_view kKeyWildSpawn = "ReelAxisWildSpawn";
inline constexpr std::string_view kKeyBuyScatter = "BuyFreeSpinScatterCount";
// The stop of column x: "ReelAxisCol1" for column 0, and so on.
inline constexpr std::string_view kKeyColumn[] = {
    "ReelAxisCol1", "ReelAxisCol2", "ReelAxisCol3",
    "ReelAxisCol4", "ReelAxisCol5", "ReelAxisCol6"};

// r = Intn(total) + 1, then the smallest index whose running sum of
// `weights` reaches r; -1 when the weights stay below r. No draw, and -1,
// when `total` is 0 or less.
template <class Rng>
MOSVEK_ENGINE_INLINE int64_t PickWeighted(Rng& rng, std::string_view key,
                                          std::span<const int64_t> weights,
                                          int64_t total) {
  if (total <= 0) return -1;
  int64_t r = rng.Intn(total, key) + 1;
  for (size_t i = 0; i < weights.size(); ++i) {
    r -= weights[i];
    if (r <= 0) return static_cast<int64_t>(i);
  }
  return -1;
}

// The same pick from the running sums of the weights, by binary search.
// REQUIRES: `sums` non-empty, non-decreasing, its last entry above 0.
template <class Rng>
MOSVEK_ENGINE_INLINE int64_t PickCumulative(Rng& rng, std::string_view key,
                                            std::span<const int64_t> sums) {
  const int64_t r = rng.Intn(sums.back(), key) + 1;
  // A lower bound without branches: each comparison is a coin flip that a
  // branch predictor would miss half the time.
  const int64_t* base = sums.data();
  size_t len = sums.size();
  while (len > 1) {
    const size_t half = len / 2;
    base += static_cast<size_t>(base[half - 1] < r) * half;
    len -= half;
  }
  return base - sums.data();
}

// The same pick from `count` entries that all weigh `weight`.
// REQUIRES: count > 0, weight > 0.
template <class Rng>
MOSVEK_ENGINE_INLINE int64_t PickEqual(Rng& rng, std::string_view key,
                                       int64_t count, int64_t weight) {
  if (weight == 1) return rng.Intn(count, key);
  return rng.Intn(count * weight, key) / weight;
}

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_DRAWS_H_
