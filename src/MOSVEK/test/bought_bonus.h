// Measures the bought bonus as live play prices and plays it, for tuning
// the shipped model: the trigger image is a no-win grid from configuration
// 0 with scatters inserted by configuration 1's weights, the award comes
// from the mode's table for the recorded scatter count (0 when the grid
// stays below minScatter), and the free spins use configuration 1's free
// reel set of the mode. The price is 100 times the bet.
#ifndef MOSVEK_SRC_MOSVEK_TEST_BOUGHT_BONUS_H_
#define MOSVEK_SRC_MOSVEK_TEST_BOUGHT_BONUS_H_

#include <cstdint>
#include <map>

#include "lib/slots/random/irandom.h"

namespace test {

inline constexpr double kBuyBonus = 100;

struct BoughtTotals {
  int64_t buys = 0;
  int64_t freeSpins = 0;
  double win = 0;                               // multiples of the bet
  double winSquares = 0;                        // sum of squared wins per buy
  std::map<int64_t, int64_t> scatterCounts;     // recorded count -> buys
  std::map<int64_t, double> winByScatterCount;  // recorded count -> win
  double Rtp() const {
    return win / (kBuyBonus * static_cast<double>(buys)) * 100;
  }
  // 95% confidence half-width of Rtp(), in percent.
  double RtpSpread() const;
};

// How the trigger grid is built.
enum class TriggerPath {
  kLive,        // getNoWinSpinImage + insertScatter with configuration 1
  kSimulation,  // GetTriggerFreeSpinImage on configuration 1
};

// Plays `buys` bought bonuses in `freeGameType` (1 sticky, else raining).
// REQUIRES: the game configuration is loaded.
BoughtTotals PlayBoughtBonuses(slots::random::IRandom& random, int64_t buys,
                               int64_t freeGameType, TriggerPath path);

}  // namespace test

#endif  // MOSVEK_SRC_MOSVEK_TEST_BOUGHT_BONUS_H_
