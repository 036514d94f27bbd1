// Grid generation: the rows and stop of every column drawn by weight from a
// reel set, free-spin wilds added in the sticky-wild and raining-wild modes,
// and a wild code drawn for every cell holding the wild marker 13.
//
// Every draw names its stream (see the key constants below); the order of the
// draws is part of the game's contract, so that a given stream state always
// yields the same grid.
//
//   json::Cards grid = helper::GetCard(random, reels, /*isFree=*/false, 0, 0);
//
// No state of its own: safe on any number of threads as long as the random
// source is (the configuration is read-only after start).
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_GRID_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_GRID_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace helper {

// Stream keys. "RealAxisWin" (with "Real") is the hit draw of a spin; it has
// no stream of its own and is served by the operator's default stream.
inline constexpr std::string_view kKeyRealAxisWin = "RealAxisWin";
inline constexpr std::string_view kKeyRows = "ReelAxisRows";
inline constexpr std::string_view kKeyWild = "ReelAxisWild";
inline constexpr std::string_view kKeyWildSpawn = "ReelAxisWildSpawn";
inline constexpr std::string_view kKeyBuyScatter = "BuyFreeSpinScatterCount";

// "ReelAxisCol1" for column 0, "ReelAxisCol2" for column 1, ... Constants up
// to "ReelAxisCol10", so no draw of a playable grid builds a string.
// REQUIRES: 0 <= x < 10.
std::string_view ReelAxisColKey(size_t x);

// Weighted pick: r = Intn(total, randomKey) + 1, then the smallest index whose
// running sum of `weights` reaches r. Entries of weight 0 are never picked.
// Returns -1 (and logs once per process) when no pick is possible: `total`
// is 0 or less, or the weights sum to less than the drawn r; no draw is made
// when `total` is 0 or less.
int64_t getRandArrayKey(slots::random::IRandom& random,
                        std::string_view randomKey,
                        std::span<const int64_t> weights, int64_t total);

// The same pick from the running sums of the weights (`cumulative`, as in
// ReelInfo::ReelCumWeight): r = Intn(cumulative.back(), randomKey) + 1, then
// the smallest index whose running sum reaches r, found by binary search.
// Draws and returns exactly what getRandArrayKey does on the weights.
// REQUIRES: `cumulative` non-empty, non-decreasing, its last entry above 0.
int64_t getRandCumulativeKey(slots::random::IRandom& random,
                             std::string_view randomKey,
                             std::span<const int64_t> cumulative);

// The same pick from `count` entries that all weigh `weight`:
// r = Intn(count * weight, randomKey) + 1, then (r - 1) / weight. Draws and
// returns exactly what getRandArrayKey does on such a list.
// REQUIRES: count > 0, weight > 0, count * weight without overflow.
int64_t getRandEqualKey(slots::random::IRandom& random,
                        std::string_view randomKey, int64_t count,
                        int64_t weight);

// Rows of one column: 2 + the pick over `s.RowWeight` on "ReelAxisRows".
int64_t randRow(slots::random::IRandom& random, const config::ReelInfo& s);

// A wild code from `reels.Wild`, weighted by `reels.WildWeight`, on
// "ReelAxisWild". Returns the marker 13 without drawing when the reel set
// has no usable wild weights.
int64_t getRandomWildMul(slots::random::IRandom& random,
                         const config::ReelInfo& reels);

// Replaces, top to bottom, every 13 of `cards` (one column) by a drawn wild
// code; one draw per such cell, each cell examined once.
void addWildMul(std::vector<int64_t>& cards, slots::random::IRandom& random,
                const config::ReelInfo& reels);

// Draws the grid of one spin. `freeGameType` (1 sticky wilds, else raining
// wilds) is read only when `isFree`; `scatterCount` (the count of the grid
// that started the free game) only in the sticky-wild mode.
json::Cards GetCard(slots::random::IRandom& random,
                    const config::ReelInfo& reels, bool isFree,
                    int64_t freeGameType, int64_t scatterCount);

// The same into `out`, reusing its storage (the spin loop of the simulation).
void FillCard(slots::random::IRandom& random, const config::ReelInfo& reels,
              bool isFree, int64_t freeGameType, int64_t scatterCount,
              json::Cards& out);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_GRID_H_
