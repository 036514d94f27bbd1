/*
 * Builds a grid meant to show no win, and a one-image spin result around it. A normal base grid is
 * drawn first, one of columns 0, 2 and 4 loses its scatters, and then columns 1 and 2 are refilled
 * with ordinary symbols that column 0 does not show. Column 0 must be final before the refill,
 * because the replacement table is derived from it.
 */
#include "src/MOSVEK/engine/referee/no_win.h"

#include <memory>

#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/referee/grid.h"
#include "src/MOSVEK/engine/referee/log_once.h"
#include "src/MOSVEK/engine/referee/ways.h"

namespace helper {
namespace {

constexpr int64_t kReplacementWeight = 10;

// Start of the visiting order of getRandRangeKey: an order draw, which costs
// no lock and no draw from randPro.
size_t visitStart(slots::random::IRandom& random, size_t n) {
  return static_cast<size_t>(random.OrderDraw(n));
}

RangeWeights replacementWeights(const json::Cards& cards) {
  // Indexed directly by symbol code, so slot 0 stays unused; the range check below keeps other
  // codes from indexing past the end.
  bool present[std::size(config::kOrdinaryCard) + 1] = {};
  if (!cards.empty()) {
    for (int64_t c : cards[0]) {
      if (c >= 1 && c <= static_cast<int64_t>(std::size(config::kOrdinaryCard)))
        present[c] = true;
    }
  }
  RangeWeights pro;
  for (int64_t c : config::kOrdinaryCard) {
    if (!present[c]) pro.entries[pro.size++] = {c, kReplacementWeight};
  }
  return pro;
}

void rewriteColumn(slots::random::IRandom& random, std::vector<int64_t>& column,
                   const RangeWeights& pro) {
  for (int64_t& cell : column) {
    if (!isScatter(cell)) cell = getRandRangeKey(random, pro);
  }
}

}  // namespace

// Needs at least one entry. With three entries of weight 10, r is 0 to 29; for start 2 and r = 11
// the sums run 10 (entry 2), then 20 (entry 0), so entry 0 is returned.
int64_t getRandRangeKey(slots::random::IRandom& random,
                        const RangeWeights& pro) {
  int64_t all = 0;
  for (size_t i = 0; i < pro.size; ++i) all += pro.entries[i].second;
  int64_t r = random.ProIntn(all);
  // A fresh rotation of the entries per call: every symbol is as likely to
  // be visited first (11 values of r) or last (9 values) as any other.
  const size_t start = visitStart(random, pro.size);
  int64_t cur = 0;
  size_t i = start;
  for (size_t visited = 0; visited < pro.size; ++visited) {
    i = (start + visited) % pro.size;
    cur += pro.entries[i].second;
    if (r <= cur) return pro.entries[i].first;
  }
  return pro.entries[i].first;
}

json::Cards& removeWinCards(slots::random::IRandom& random,
                            json::Cards& cards) {
  const RangeWeights pro = replacementWeights(cards);
  // Nothing is left to draw from, so the grid stays as it was drawn.
  if (pro.size == 0) {
    HELPER_ERROR_ONCE(
        "first column holds every ordinary symbol; the grid is not rewritten");
    return cards;
  }
  for (size_t x = 1; x <= 2 && x < cards.size(); ++x)
    rewriteColumn(random, cards[x], pro);
  return cards;
}

void FillNoWinCards(slots::random::IRandom& random, const config::Maths& maths,
                    int64_t freeGameType, json::Cards& out) {
  const config::ReelConfig* cfg = maths.AxisConfig(0).first;
  // With isFree false no free-spin wilds are added and freeGameType is not read.
  FillCard(random, cfg->Normal, false, freeGameType, 0, out);
  // Yields 0, 2 or 4; the size check below skips the step on a narrower grid.
  const size_t c = static_cast<size_t>(2 * random.ProIntn(3));
  if (c < out.size()) {
    for (int64_t& cell : out[c]) {
      if (isScatter(cell)) {
        cell = config::kOrdinaryCard[random.ProIntn(
            std::size(config::kOrdinaryCard))];
      }
    }
  }
  // Runs last so that a symbol just put in place of a scatter in column 0 is also kept out of
  // columns 1 and 2.
  removeWinCards(random, out);
}

json::Cards getNoWinCards(slots::random::IRandom& random,
                          const config::Maths& maths, int64_t freeGameType) {
  json::Cards cards;
  FillNoWinCards(random, maths, freeGameType, cards);
  return cards;
}

json::List<json::ImagePtr> getNoWinSpinImage(slots::random::IRandom& random,
                                             const config::Maths& maths) {
  auto img = std::make_shared<json::ImagesItem>();
  img->Cards = getNoWinCards(random, maths, config::kNoMode);
  img->WinCards = json::List<json::List<int64_t>>::Empty();
  img->Mul = 1;
  img->FreeMul = 1.0;
  return json::List<json::ImagePtr>{img};
}

}  // namespace helper
