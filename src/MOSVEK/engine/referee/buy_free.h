// Trigger images of bought bonuses: scatters placed on a grid without line
// wins so that the bought free spins start at once.
//
// insertScatter serves live play (after getNoWinSpinImage);
// GetTriggerFreeSpinImage serves the start-up simulation. Both pick the
// scatter count by the reel configuration's BuyFreeSpinScatterWeight on the
// stream "BuyFreeSpinScatterCount". Safe on any number of threads.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_BUY_FREE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_BUY_FREE_H_

#include <cstdint>
#include <utility>

#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace helper {

// Adds scatters to the first image of `spinImages` in place until its grid
// has scatters in k = 3 + the weighted pick columns, then sets its trigger
// fields (getScatterGold, not free). Passes over the columns left to right:
// a scatter-free column gets a scatter at a drawn row when a Float64 draw
// exceeds 0.5; a pass stops as soon as k columns show one. A grid already at
// k or more, or without a scatter-free column left, is not changed. Never
// removes a scatter, never writes a second one into a column. Does nothing
// to an empty list.
void insertScatter(slots::random::IRandom& random, const config::Maths& maths,
                   json::List<json::ImagePtr>& spinImages,
                   const config::ReelConfig& config);

// Brings the scatters of `cards` to minScatter + the weighted pick, in place:
// adds one per scatter-free column (at a drawn row) or removes the surplus
// top to bottom, the columns taken in a random permutation order. Removed
// scatters become ordinary symbols drawn by random.ProIntn. Returns `cards`.
json::Cards& reassignScatters(json::Cards& cards, const config::Maths& maths,
                              const config::ReelConfig& axisConfig,
                              slots::random::IRandom& random);

// One new trigger image: a base grid from `axisConfig.Normal`, its scatters
// reassigned, its line wins removed (removeWinCards); a zero win whatever
// the grid shows, then getScatterGold. The flag is always true.
std::pair<json::List<json::ImagePtr>, bool> GetTriggerFreeSpinImage(
    slots::random::IRandom& random, const config::Maths& maths,
    const config::ReelConfig& axisConfig);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_BUY_FREE_H_
