/*
 * Rebuilds a playable series from its stored document, checking the remembered wilds before
 * narrowing them to bytes and handing the trigger images over by move.
 */
#include "src/MOSVEK/engine/document.h"

#include <string>
#include <utility>

namespace engine {

utils::Expected<StoredSeries> SeriesOf(json::CustomData&& doc,
                                       int64_t spinsLeft, int64_t stage) {
  StoredSeries out;
  Series& s = out.series;
  // The loop below appends without a bound of its own, so the count is settled first; exactly
  // kCells wilds still pass.
  if (doc.StickyWilds.size() > static_cast<size_t>(kCells)) {
    return utils::Status::InvalidArgument(
        "the free-spin document remembers " +
        std::to_string(doc.StickyWilds.size()) + " wilds, more than " +
        std::to_string(kCells) + " cells");
  }
  for (const json::StickyWildInfo& w : doc.StickyWilds) {
    // Tested before the casts below: a CardValue of 256 would otherwise narrow to code 0.
    if (w.X < 0 || w.X >= kColumns || w.Y < 0 || w.Y >= kMaxRows ||
        w.CardValue < 0 || w.CardValue > 255) {
      return utils::Status::InvalidArgument(
          "the free-spin document remembers wild " +
          std::to_string(w.CardValue) + " at column " + std::to_string(w.X) +
          " row " + std::to_string(w.Y) + ", outside the grid");
    }
    s.sticky[s.stickyCount++] = {static_cast<uint8_t>(w.CardValue),
                                 static_cast<uint8_t>(w.X),
                                 static_cast<uint8_t>(w.Y)};
  }
  s.mode = doc.Fsci;
  // An index outside the configuration list is tolerated, as Model::Config falls back to entry 0.
  s.reelConfig = doc.Idx;
  s.spinsLeft = spinsLeft;
  s.stage = stage;
  s.scatters = doc.ScatterCount;
  s.waiting = doc.ScatterNum;
  s.seriesWin = doc.Tw;
  s.lastWin = doc.Sstw;
  // Must be read before the move on the next line takes the list's contents.
  s.triggerHeld = !doc.SpinImage.empty();
  out.triggers = std::move(doc.SpinImage);
  return out;
}

}  // namespace engine
