// Ways evaluation: a symbol in the first column wins when the next columns,
// without a gap, each hold it or a wild, over at least three columns. Every
// choice of one matching cell per column is a way; wilds multiply the ways
// through them.
//
// Pure functions over an image and the read-only configuration: safe on any
// number of threads (each thread keeps its own scratch buffers).
//
//   json::ImagesItem image;
//   image.Cards = grid;
//   helper::getWinCards(config::LoadedMaths(), reels, image);
//   // image.WinGold: the win in multiples of the bet
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_WAYS_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_WAYS_H_

#include <cstdint>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace helper {

inline bool isWild(int64_t c) { return config::IsWild(c); }
inline bool isScatter(int64_t c) { return config::IsScatter(c); }

// The multiplier of wild code `c`: `wildMul` (gameConf.json's) at the position
// of the first entry of `reels.Wild` equal to `c`; 1 when `c` is not listed. A
// position beyond the end of WildMul (a broken configuration) also gives 1.
int64_t getWildMul(int64_t c, const config::ReelInfo& reels,
                   const std::vector<int64_t>& wildMul);

// The pay-table value for `cardValue` over `count`; 0 when absent.
int64_t getOdds(const config::OddConfig& odds, int64_t cardValue,
                int64_t count);

// The winning combinations of `cards`, one per (symbol, multiplier): `Card`,
// `Mul`, `Ways`, `Count` = number of columns of its ways, `WinPos` = the
// distinct cells of its ways in the order a depth-first walk of the ways
// (start cells top to bottom, then by row in column 1, column 2, ...) first
// meets them. `WinGold` is left 0.
//
// Order of the entries: symbols in the order column 0 first shows them; for
// one symbol, multipliers in the order the walk first meets a way with them.
// The list is present (possibly empty).
json::List<json::WinCombo> getWinCombo(const config::Maths& maths,
                                       const config::ReelInfo& reels,
                                       const json::Cards& cards);

// Evaluates image `l` in place: WinCards, WinCombo (entries as getWinCombo,
// with `WinGold` = odds x ways / BaseBet and `Count` 0), WinGold (multiples of
// the bet, multipliers included), Mul = 1, TotalWinGold = WinGold. Returns `l`.
json::ImagesItem& getWinCards(const config::Maths& maths,
                              const config::ReelInfo& reels,
                              json::ImagesItem& l);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_WAYS_H_
