// What a simulation run counts, chunk by chunk, and the figures drawn from
// it. All amounts are multiples of the bet (the simulator plays at bet 1).
// A stake is one base spin together with every free-spin series it wins.
//
// Plain value types, owned by one thread; chunks are merged in chunk order
// so a run's sums do not depend on the number of threads.
#ifndef MOSVEK_SRC_MOSVEK_SIM_TALLY_H_
#define MOSVEK_SRC_MOSVEK_SIM_TALLY_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "src/MOSVEK/config/game_codes.h"

namespace sim {

// Lower bounds of the win buckets: exactly 0, (0,1), [1,2), [2,5), [5,10),
// [10,20), [20,50), [50,100), [100,500), [500,1000), [1000, infinity).
inline constexpr std::array<double, 11> kBucketFrom = {
    0, 0, 1, 2, 5, 10, 20, 50, 100, 500, 1000};
inline constexpr std::array<double, 11> kBucketTo = {
    0,
    1,
    2,
    5,
    10,
    20,
    50,
    100,
    500,
    1000,
    std::numeric_limits<double>::infinity()};
using Buckets = std::array<int64_t, kBucketFrom.size()>;

// The bucket of a win.
size_t BucketOf(double win);

// Free-spin modes as the mode choice takes them.
using config::kRainingMode;
using config::kStickyMode;
// Index of a mode in the per-mode arrays: 0 sticky, 1 raining.
inline size_t ModeIndex(int64_t mode) { return mode == kStickyMode ? 0 : 1; }

// Symbol codes 0..15; the ways wins of each symbol.
inline constexpr size_t kSymbols = 16;

// Wins of a series of trials (stakes or purchases).
struct WinTally {
  int64_t n = 0;
  double win = 0;
  double winSquares = 0;
  double maxWin = 0;
  int64_t maxWinCount = 0;

  void Add(double w);
  void Merge(const WinTally& o);
  double Mean() const;
  // Standard deviation of one trial's win (population form).
  double Stdev() const;
};

// Scatter counts of trigger images: 0..63 (a grid shows at most 42 cells).
inline constexpr size_t kScatterSlots = 64;
inline size_t ScatterSlot(int64_t count) {
  return count < 0 ? 0
                   : std::min(static_cast<size_t>(count), kScatterSlots - 1);
}

// Triggers of one scatter count and what their series paid (the squares
// give the intervals of a series' mean win and of the return per trial).
struct ScatterTally {
  int64_t triggers = 0;
  double win = 0;
  double winSquares = 0;
  void Add(double w) {
    ++triggers;
    win += w;
    winSquares += w * w;
  }
  void Merge(const ScatterTally& o) {
    triggers += o.triggers;
    win += o.win;
    winSquares += o.winSquares;
  }
};
using ByScatter = std::array<ScatterTally, kScatterSlots>;

// Rounds cut short by the win cap, and the win cut on their last spin.
struct CapTally {
  int64_t rounds = 0;
  double cut = 0;
  void Merge(const CapTally& o) {
    rounds += o.rounds;
    cut += o.cut;
  }
};

// Free-spin series of one mode.
struct SeriesTally {
  int64_t series = 0;
  int64_t spins = 0;
  int64_t maxLength = 0;
  double win = 0;
  double winSquares = 0;

  void Add(int64_t length, double w);
  void Merge(const SeriesTally& o);
};

// Bought bonuses of one mode.
struct BuyTally {
  WinTally wins;
  int64_t hiddenTriggers = 0;  // trigger images without a visible trigger
  ByScatter byScatter{};       // by the trigger image's scatter count
  CapTally capped;
  void Merge(const BuyTally& o);
};

struct Tally {
  WinTally stakes;
  double baseWin = 0;  // paid on base spins
  double freeWin = 0;  // paid on the free spins of won series
  double baseWinSquares = 0;
  double freeWinSquares = 0;  // of each stake's series win
  int64_t hits = 0;           // stakes that won something
  int64_t baseHits = 0;       // base spins whose own win is above 0
  int64_t triggers = 0;       // series won by base spins
  Buckets buckets{};
  std::array<double, kSymbols> perSymbol{};
  std::array<SeriesTally, 2> free{};  // by ModeIndex
  std::array<BuyTally, 2> buy{};      // by ModeIndex
  ByScatter byScatter{};  // series won by base spins, by scatter count
  CapTally capped;        // stakes cut by the win cap

  void Merge(const Tally& o);
};

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_TALLY_H_
