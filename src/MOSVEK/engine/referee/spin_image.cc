#include "src/MOSVEK/engine/referee/spin_image.h"

#include <memory>

#include "src/MOSVEK/engine/referee/grid.h"
#include "src/MOSVEK/engine/referee/log_once.h"
#include "src/MOSVEK/engine/referee/no_win.h"
#include "src/MOSVEK/engine/referee/ways.h"

namespace helper {
namespace {

// A new image: every field zero, false or empty, except Mul 1 and FreeMul 1;
// the grid exists (written as an array) and keeps its storage. WinCards and
// WinCombo are left to getWinCards, which every image goes through and which
// replaces both, recycling their storage.
void resetImage(json::ImagesItem& img) {
  img.Cards.MarkPresent();
  img.WinGold = 0;
  img.TumbleWinGold = 0;
  img.FreeGold = 0;
  img.FreeSpins = 0;
  img.GainedFreeSpins = 0;
  img.WonFreeSpins = false;
  img.Mul = 1;
  img.FreeMul = 1.0;
  img.TotalWinGold = 0;
  img.MaxWin = false;
  img.IsFree = false;
  img.ScatterCount = 0;
}

// Writes the `n` remembered wilds of one column into it.
void placeColumn(std::vector<int64_t>& column, const int64_t* rows,
                 const int64_t* codes, size_t n) {
  if (column.size() > n) {
    int64_t j = static_cast<int64_t>(column.size()) - 1;
    for (size_t k = n; k-- > 0;) {
      int64_t y = rows[k];
      int64_t target = y < j ? y : j;
      if (y >= j) --j;
      column[static_cast<size_t>(target)] = codes[k];
    }
    return;
  }
  column.assign(codes, codes + n);
}

}  // namespace

int64_t countScatter(const json::Cards& cards) {
  int64_t n = 0;
  for (const auto& column : cards) {
    for (int64_t c : column) n += isScatter(c) ? 1 : 0;
  }
  return n;
}

void getScatterGold(const config::Maths& maths, json::ImagesItem& l,
                    bool isFree) {
  const int64_t scatterCount = countScatter(l.Cards);
  if (!isFree && scatterCount >= maths.game.MinScatter) {
    l.WonFreeSpins = true;
    l.FreeGold = static_cast<double>(
        getOdds(maths.odds, config::kScatterCard, scatterCount));
    l.ScatterCount = scatterCount;
  }
}

void applyStickyWild(json::Cards& cards, const StickyWilds& stickyWilds) {
  if (stickyWilds.empty()) return;
  thread_local std::vector<int64_t> rows;
  thread_local std::vector<int64_t> codes;
  for (size_t x = 0; x < cards.size(); ++x) {
    rows.clear();
    codes.clear();
    for (const auto& w : stickyWilds) {
      if (w.X == static_cast<int64_t>(x) && w.Y >= 0) {
        rows.push_back(w.Y);
        codes.push_back(w.CardValue);
      }
    }
    if (!rows.empty())
      placeColumn(cards[x], rows.data(), codes.data(), rows.size());
  }
  for (const auto& w : stickyWilds) {
    if (w.X < 0 || w.X >= static_cast<int64_t>(cards.size()) || w.Y < 0) {
      HELPER_ERROR_ONCE("remembered wild outside the grid skipped: x ", w.X,
                        " y ", w.Y);
    }
  }
}

StickyWilds recordStickyWild(const json::Cards& cards) {
  StickyWilds out;
  recordStickyWild(cards, out);
  return out;
}

void recordStickyWild(const json::Cards& cards, StickyWilds& out) {
  out.clear();
  out.MarkPresent();
  for (size_t x = 0; x < cards.size(); ++x) {
    for (size_t y = 0; y < cards[x].size(); ++y) {
      const int64_t c = cards[x][y];
      if (isWild(c)) {
        out.push_back({c, static_cast<int64_t>(x), static_cast<int64_t>(y)});
      }
    }
  }
}

bool BuildSpinImage(slots::random::IRandom& random, const config::Maths& maths,
                    double uRtp, const config::ReelInfo& reels, bool isFree,
                    int64_t freeGameType, int64_t scatterCount,
                    const StickyWilds& stickyWilds, json::ImagesItem& img,
                    StickyWilds& keep) {
  resetImage(img);
  const double hitRate = isFree ? reels.Hit : reels.Hit * uRtp;
  const double r = random.Float64(kKeyRealAxisWin);
  if (hitRate > r) {
    FillCard(random, reels, isFree, freeGameType, scatterCount, img.Cards);
  } else {
    FillNoWinCards(random, maths, freeGameType, img.Cards);
  }
  const bool sticky = isFree && freeGameType == config::kStickyMode;
  if (sticky) applyStickyWild(img.Cards, stickyWilds);
  getWinCards(maths, reels, img);
  getScatterGold(maths, img, isFree);
  // `keep` may be `stickyWilds` itself: that list has been read by now.
  if (sticky) recordStickyWild(img.Cards, keep);
  return img.WonFreeSpins;
}

SpinImageResult GetSpinImage(slots::random::IRandom& random,
                             const config::Maths& maths, double uRtp,
                             const config::ReelInfo& reels, bool isFree,
                             int64_t freeGameType, int64_t scatterCount,
                             const StickyWilds& stickyWilds) {
  SpinImageResult out;
  // The image this thread built last is built again in place, keeping its
  // lists' storage, once nothing else holds it (a pending series' document
  // keeps its trigger image, which then stays as it is).
  thread_local json::ImagePtr last;
  if (last == nullptr || last.use_count() != 1) {
    last = std::make_shared<json::ImagesItem>();
  }
  json::ImagePtr img = last;
  out.stickyWilds = stickyWilds;
  out.isTriggerFree =
      BuildSpinImage(random, maths, uRtp, reels, isFree, freeGameType,
                     scatterCount, stickyWilds, *img, out.stickyWilds);
  out.images = json::List<json::ImagePtr>{img};
  return out;
}

}  // namespace helper
