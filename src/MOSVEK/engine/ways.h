// Ways evaluation on a Grid: a symbol of the first column wins when the next
// columns, without a gap, each hold it or a wild, over at least three
// columns. Every choice of one matching cell per column is a way; a wild
// multiplies the ways through it, so one symbol wins once per distinct
// product of multipliers.
//
//   engine::Image image;  // image.grid drawn
//   engine::EvaluateWays(maths.odds, image);
//   // image.win: the win in multiples of the bet
//
// Counts ways per product column by column (at most 56 products), never
// listing them. No state of its own: safe on any number of threads.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_WAYS_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_WAYS_H_

#include <array>
#include <cstdint>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/types.h"

namespace engine {

// The multipliers of wild codes 13, 14, 15 in reel set `reels`: `wildMul`
// at the position of the code in `reels.Wild`, 1 when it is not listed (or
// the position is past the end of `wildMul`).
std::array<int64_t, config::kWildCodes> WildMultipliers(
    const config::ReelInfo& reels, const std::vector<int64_t>& wildMul);

// The pay table as flat arrays, for the ways of codes below kCodes over up
// to kColumns columns (the others are looked up in `odds`).
struct PayTable {
  static constexpr int kCodes = 64;
  const config::OddConfig* odds = nullptr;
  double baseBet = 0;
  std::array<std::array<int64_t, kColumns + 1>, kCodes> pay{};
};
PayTable PayTableOf(const config::OddConfig& odds);

// Fills the wins of `image.grid` in multiples of the bet: one entry per
// (symbol, product), symbols in the order the first column first shows them
// and, for one symbol, products in the order a depth-first walk of its ways
// (rows top to bottom, column by column) first meets them. Sets `win` and
// `totalWin` to the sum of pay x mul; `evaluated` true.
void EvaluateWays(const config::OddConfig& odds, Image& image);
// The same with the pay table laid out flat.
void EvaluateWays(const PayTable& pays, Image& image);

// The pay-table value of `symbol` over `count` (columns, or scatters); 0
// when the table has none.
int64_t Odds(const config::OddConfig& odds, int64_t symbol, int64_t count);

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_WAYS_H_
