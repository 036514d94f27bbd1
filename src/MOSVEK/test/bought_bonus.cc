/*
 * Plays bought bonuses one by one and adds up their wins. A buy draws a trigger grid, looks its
 * scatter count up in the mode's table and plays that many free spins; the totals then yield the
 * return and its confidence width. Only free-spin wins are added, not a pay for the trigger's
 * scatters.
 */
#include "src/MOSVEK/test/bought_bonus.h"

#include <algorithm>
#include <cmath>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/method/helper/spin_image.h"

namespace test {
namespace {

constexpr int64_t kBuyConfig = 1;
constexpr int64_t kStickyMode = 1;

// The scatter count the spin state machine records for a bought trigger:
// the image's count, which stays 0 below minScatter.
int64_t triggerCount(slots::random::IRandom& random,
                     const config::ReelConfig& cfg, TriggerPath path) {
  json::List<json::ImagePtr> images;
  if (path == TriggerPath::kLive) {
    images = helper::getNoWinSpinImage(random);
    helper::insertScatter(random, images, cfg);
  } else {
    images = helper::GetTriggerFreeSpinImage(random, cfg).first;
  }
  return images[0]->ScatterCount;
}

}  // namespace

// Scales the standard error of the mean win per buy to the price. With 100 buys, win 10000 and
// winSquares 1250000, the mean is 100, the variance 2500 and the error 5, giving 9.8.
double BoughtTotals::RtpSpread() const {
  const double n = static_cast<double>(buys);
  const double mean = win / n;
  // Rounding can push the difference just below 0, and its root would be NaN.
  const double variance = std::max(0.0, winSquares / n - mean * mean);
  return std::sqrt(variance / n) * 1.96 / kBuyBonus * 100;
}

BoughtTotals PlayBoughtBonuses(slots::random::IRandom& random, int64_t buys,
                               int64_t freeGameType, TriggerPath path) {
  BoughtTotals t;
  t.buys = buys;
  const config::ReelConfig& cfg = *config::GetAxisConfig(kBuyConfig).first;
  const config::ReelInfo& reels = cfg.GetFreeReelInfo(freeGameType);
  const auto& table = freeGameType == kStickyMode
                          ? config::GameConfigs.ScatterSticky
                          : config::GameConfigs.ScatterRain;
  json::ImagesItem img;
  helper::StickyWilds carried;
  for (int64_t b = 0; b < buys; ++b) {
    const int64_t sc = triggerCount(random, cfg, path);
    ++t.scatterCounts[sc];
    auto it = table.find(sc);
    const int64_t count = it == table.end() ? 0 : it->second;
    // No wilds pass from one buy to the next; within a buy the same object goes in and out of each
    // spin.
    carried = helper::StickyWilds::Empty();
    double win = 0;
    for (int64_t i = 0; i < count; ++i) {
      helper::BuildSpinImage(random, 1.0, reels, true, freeGameType, sc,
                             carried, img, carried);
      win += img.WinGold;
    }
    t.freeSpins += count;
    t.win += win;
    // The sample is the whole buy: spins winning 3 and 4 add 49, not 25.
    t.winSquares += win * win;
    t.winByScatterCount[sc] += win;
  }
  return t;
}

}  // namespace test
