// Grids without line wins: a base-game grid whose second and third columns
// are rewritten to hold only scatters and ordinary symbols absent from the
// first column. A ways combination needs its first-column symbol or a wild on
// the second column, so such a grid pays nothing (it can still show scatters).
//
// The spin's random source draws only the grid; the column choice and the
// replacement symbols come from the process-wide generator `randPro`.
// Safe on any number of threads.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_NO_WIN_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_NO_WIN_H_

#include <array>
#include <cstdint>
#include <utility>

#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace helper {

// Replacement weights: symbol code -> weight, at most the 11 ordinary
// symbols. A small flat map so a rewrite allocates nothing.
struct RangeWeights {
  std::array<std::pair<int64_t, int64_t>, 11> entries{};
  size_t size = 0;
};

// A symbol drawn from `pro`: r = random.ProIntn(sum of weights), then the
// entries are visited in an order randomised anew for every call and the
// first one whose running sum reaches r is returned.
// REQUIRES: pro.size > 0 and every weight > 0.
int64_t getRandRangeKey(slots::random::IRandom& random,
                        const RangeWeights& pro);

// Rewrites columns 1 and 2 of `cards` in place: every cell that is not a
// scatter becomes an ordinary symbol absent from column 0 (weight 10 each).
// If column 0 held all eleven ordinary symbols nothing could be picked; the
// cells are then left as drawn and the fault is logged once.
json::Cards& removeWinCards(slots::random::IRandom& random, json::Cards& cards);

// A new no-win grid from reel configuration 0's normal reels: drawn with
// GetCard, the scatters of column 0, 2 or 4 (picked by random.ProIntn) replaced
// by ordinary symbols, then removeWinCards.
json::Cards getNoWinCards(slots::random::IRandom& random,
                          const config::Maths& maths, int64_t freeGameType);
// The same into `out`, reusing its storage.
void FillNoWinCards(slots::random::IRandom& random, const config::Maths& maths,
                    int64_t freeGameType, json::Cards& out);

// One zero-win image holding a no-win grid: WinCards an empty list, WinCombo
// absent (written null), Mul 1, FreeMul 1. The grid is not evaluated.
json::List<json::ImagePtr> getNoWinSpinImage(slots::random::IRandom& random,
                                             const config::Maths& maths);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_NO_WIN_H_
