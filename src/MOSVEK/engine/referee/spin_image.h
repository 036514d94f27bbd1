// The spin engine's image builders: the entry points the spin state machine
// and the simulation call to produce the one image of a spin.
//
//   auto [images, triggered, keep] = helper::GetSpinImage(
//       random, uRtp, cfg->Normal, /*isFree=*/false, /*freeGameType=*/0,
//       /*scatterCount=*/0, doc.StickyWilds);
//
// Amounts in the images are multiples of the bet; the caller converts them
// into money. Safe on any number of threads: the configuration is read-only
// after start, the random sources lock themselves, and what the functions
// keep (storage to reuse) belongs to the calling thread.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_SPIN_IMAGE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_SPIN_IMAGE_H_

#include <cstdint>

#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/referee/buy_free.h"  // insertScatter, GetTriggerFreeSpinImage
#include "src/MOSVEK/engine/referee/no_win.h"  // getNoWinSpinImage
#include "src/MOSVEK/json/documents.h"

namespace helper {

using StickyWilds = json::List<json::StickyWildInfo>;

// What GetSpinImage hands back.
struct SpinImageResult {
  json::List<json::ImagePtr> images;  // exactly one image
  bool isTriggerFree = false;         // the image's WonFreeSpins
  StickyWilds stickyWilds;  // the wilds to remember for the next free spin
};

// Builds the image of one base or free spin:
//  1. hit draw on "RealAxisWin": the grid comes from `reels` when
//     hit rate (reels.Hit, times uRtp in a base spin) > the draw, otherwise
//     it is a no-win grid from configuration 0's normal reels;
//  2. sticky-wild free spins put the remembered wilds back;
//  3. ways evaluation with `reels`, then the scatter trigger (base spins);
//  4. sticky-wild free spins remember every wild of the grid; otherwise the
//     `stickyWilds` passed in are handed back unchanged.
// Each thread builds its next image in the storage of the one it built last,
// once every pointer to that one is gone.
SpinImageResult GetSpinImage(slots::random::IRandom& random,
                             const config::Maths& maths, double uRtp,
                             const config::ReelInfo& reels, bool isFree,
                             int64_t freeGameType, int64_t scatterCount,
                             const StickyWilds& stickyWilds);

// The same into `img`, reusing its storage; returns the trigger flag. In a
// sticky-wild free spin `keep` receives the wilds to remember; otherwise it
// is not touched (the caller keeps its own list). For loops that play many
// spins (the simulation).
bool BuildSpinImage(slots::random::IRandom& random, const config::Maths& maths,
                    double uRtp, const config::ReelInfo& reels, bool isFree,
                    int64_t freeGameType, int64_t scatterCount,
                    const StickyWilds& stickyWilds, json::ImagesItem& img,
                    StickyWilds& keep);

// Sets WonFreeSpins, FreeGold (pay-table odds of the scatter for the count)
// and ScatterCount of `l` when it is not a free spin and its grid holds at
// least minScatter scatters; otherwise leaves `l` unchanged.
void getScatterGold(const config::Maths& maths, json::ImagesItem& l,
                    bool isFree);

// The number of scatter cells of a grid.
int64_t countScatter(const json::Cards& cards);

// Writes remembered wilds into `cards` in place. Per column: a column taller
// than its number of wilds keeps each wild at its row, stacking the ones that
// would fall below the last row upwards from it; otherwise the column is
// replaced by exactly the remembered wilds, in list order. Entries outside
// the grid (column out of range, negative row) are skipped.
void applyStickyWild(json::Cards& cards, const StickyWilds& stickyWilds);

// Every wild cell (13, 14, 15) of a grid, left to right, top to bottom. An
// empty (present) list when there is none.
StickyWilds recordStickyWild(const json::Cards& cards);
// The same into `out`, reusing its storage.
void recordStickyWild(const json::Cards& cards, StickyWilds& out);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_SPIN_IMAGE_H_
