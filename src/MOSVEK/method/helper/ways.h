// Ways evaluation: a symbol in the first column wins when the next columns,
// without a gap, each hold it or a wild, over at least three columns. Every
// choice of one matching cell per column is a way; wilds multiply the ways
// through them.
//
// Pure functions over an image and the read-only configuration: safe on any
// number of threads.
#ifndef MOSVEK_SRC_MOSVEK_METHOD_HELPER_WAYS_H_
#define MOSVEK_SRC_MOSVEK_METHOD_HELPER_WAYS_H_

#include <cstdint>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace helper {

inline bool isWild(int64_t c) { return c >= 13 && c <= 15; }
inline bool isScatter(int64_t c) { return c == config::kScatterCard; }

// The multiplier of wild code `c`: GameConfigs.WildMul at the position of the
// first entry of `reels.Wild` equal to `c`; 1 when `c` is not listed.
int64_t getWildMul(int64_t c, const config::ReelInfo& reels);

// The pay-table value for `cardValue` over `count`; 0 when absent.
int64_t getOdds(int64_t cardValue, int64_t count);

// Evaluates image `l` in place: WinCards, WinCombo, WinGold (multiples of the
// bet), Mul = 1, TotalWinGold = WinGold. Returns `l`.
json::ImagesItem& getWinCards(const config::ReelInfo& reels, json::ImagesItem& l);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_METHOD_HELPER_WAYS_H_
