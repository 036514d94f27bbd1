/*
 * Copies the core's image, series and trigger values into the JSON records that the writer turns
 * into text. Each function works on its arguments alone. The image made by WireImage is shared by
 * pointer, so KeepTriggers can put it in the trigger list and WireDocument can place that list in
 * the stored document. A JSON list needs its presence mark to be written as brackets when empty,
 * so the lists are marked before they are filled.
 */
#include "src/MOSVEK/engine/wire.h"

#include <memory>

#include "src/MOSVEK/engine/ways_cells.h"

namespace engine {

json::ImagePtr WireImage(const config::Maths& maths,
                         const config::ReelInfo& reels, const Image& image) {
  auto out = std::make_shared<json::ImagesItem>();
  json::ImagesItem& img = *out;
  const Grid& g = image.grid;
  img.Cards.MarkPresent();
  img.Cards.resize(g.columns);
  for (size_t x = 0; x < g.columns; ++x) {
    img.Cards[x].MarkPresent();
    // Only the first g.rows[x] cells belong to the column; cells beyond them are not part of the
    // grid.
    img.Cards[x].assign(g.cells[x].begin(), g.cells[x].begin() + g.rows[x]);
  }
  if (image.evaluated) {
    WayCells cells;
    // Fills the cells for all wins at once; cells.Of(i) belongs to image.wins[i].
    ListWayCells(image, cells);
    img.WinCombo.MarkPresent();
    img.WinCombo.resize(image.winCount);
    for (size_t i = 0; i < image.winCount; ++i) {
      const Win& w = image.wins[i];
      json::WinCombo& combo = img.WinCombo[i];
      combo.Card = w.symbol;
      combo.Mul = w.mul;
      combo.Ways = w.ways;
      combo.WinGold = w.pay;
      for (const Cell c : cells.Of(i)) combo.WinPos.push_back({c.x, c.y});
    }
    img.WinCards.MarkPresent();
    img.WinCards.reserve(cells.shown.size());
    for (const Cell c : cells.shown) {
      img.WinCards.push_back(json::List<int64_t>{c.x, c.y});
    }
  } else {
    // An image that was not evaluated gets an existing empty list here, while WinCombo stays
    // absent.
    img.WinCards = json::List<json::List<int64_t>>::Empty();
  }
  img.WinGold = image.win;
  img.TotalWinGold = image.totalWin;
  img.TumbleWinGold = image.tumbleWin;
  img.FreeGold = image.scatterPay;
  img.FreeSpins = image.freeSpins;
  img.WonFreeSpins = image.wonFreeSpins;
  img.MaxWin = image.maxWin;
  img.ScatterCount = image.scatters;
  img.Mul = 1;
  img.FreeMul = 1.0;
  return out;
}

json::CustomData WireDocument(const Series& series,
                              const json::List<json::ImagePtr>& triggers) {
  json::CustomData doc;
  doc.Tw = series.seriesWin;
  doc.Sstw = series.lastWin;
  doc.Fsci = series.mode;
  doc.SpinImage = triggers;
  doc.ScatterNum = series.waiting;
  doc.ScatterCount = series.scatters;
  doc.Idx = series.reelConfig;
  for (size_t i = 0; i < series.stickyCount; ++i) {
    const StickyWild& w = series.sticky[i];
    doc.StickyWilds.push_back({w.code, w.x, w.y});
  }
  return doc;
}

void KeepTriggers(const Result& played, bool wasFree,
                  const json::ImagePtr& shown,
                  json::List<json::ImagePtr>& triggers) {
  if (played.seriesWon) {
    if (!wasFree) triggers.clear();
    triggers.MarkPresent();
    triggers.push_back(shown);
  }
  // The new trigger is appended before the oldest goes: with [A], a free spin that wins B and ends
  // its series leaves [B].
  if (wasFree && played.seriesEnded && !triggers.empty()) {
    triggers.erase(triggers.begin());
  }
}

}  // namespace engine
