// The checks that make a loaded configuration safe to play: every draw has a
// list to draw from with a positive total, and every lookup the engine makes
// (wild multipliers, per-scatter-count tables) has its entry.
//
// Thread-compatible pure functions over the records they are given.
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_INVARIANTS_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_INVARIANTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/MOSVEK/config/game_config.h"

namespace config {

// The sum of a weight list, wrapping on overflow (CheckInvariants reports
// lists whose sum does not fit).
int64_t SumWeights(const std::vector<int64_t>& weights);

// The most scatters a grid of base play, a no-win grid or a bought trigger
// grid can show (see CheckInvariants).
int64_t MaxScatters(const std::vector<std::shared_ptr<ReelConfig>>& reels);

// Returns one text per broken invariant, "<file> <field>: <problem>", in a
// fixed order; empty when the engine can play. `reels` are the reel
// configurations in loading order (kReelConfigFiles).
std::vector<std::string> CheckInvariants(
    const GameConfig& game, const OddConfig& odd,
    const std::vector<std::shared_ptr<ReelConfig>>& reels);

// Returns one text per doubtful part of a playable model, in the same form:
// buy weights that can ask for fewer than minScatter scatters, and tables
// without an entry a series can reach that the engine tolerates.
std::vector<std::string> CheckWarnings(
    const GameConfig& game, const OddConfig& odd,
    const std::vector<std::shared_ptr<ReelConfig>>& reels);

}  // namespace config

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_INVARIANTS_H_
