/*
 * Gives a grid the number of scatters that a bought bonus asks for. Both paths share the weighted
 * pick of pickBoughtIndex but measure differently: insertScatter adds the pick to a fixed base and
 * counts columns that show a scatter, while reassignScatters adds it to the configured MinScatter
 * and counts scatter cells. GetTriggerFreeSpinImage builds an image from nothing by drawing a
 * grid, correcting its scatters and then breaking its line wins. In both image paths
 * getScatterGold runs last, on the finished grid.
 */
#include "src/MOSVEK/engine/referee/buy_free.h"

#include <memory>
#include <vector>

#include "src/MOSVEK/engine/referee/grid.h"
#include "src/MOSVEK/engine/referee/no_win.h"
#include "src/MOSVEK/engine/referee/spin_image.h"
#include "src/MOSVEK/engine/referee/ways.h"

namespace helper {
namespace {

// insertScatter places a scatter in a scatter-free column when its draw
// exceeds this.
constexpr double kPlaceChance = 0.5;
// The scatter count insertScatter aims at for pick index 0.
constexpr int64_t kInsertBase = config::kBoughtScatterBase;

bool hasScatter(const std::vector<int64_t>& column) {
  for (int64_t c : column) {
    if (isScatter(c)) return true;
  }
  return false;
}

// The weighted pick of the bought scatter count; index 0 when the weights
// allow no pick (already logged by getRandArrayKey).
int64_t pickBoughtIndex(slots::random::IRandom& random,
                        const config::ReelConfig& cfg) {
  int64_t a =
      getRandArrayKey(random, kKeyBuyScatter, cfg.BuyFreeSpinScatterWeight,
                      cfg.BuyFreeSpinScatterWeightTotal);
  return a < 0 ? 0 : a;
}

void addScatters(json::Cards& cards, const std::vector<int64_t>& order,
                 int64_t k, slots::random::IRandom& random) {
  for (int64_t x : order) {
    auto& column = cards[static_cast<size_t>(x)];
    // Skipped columns do not lower k, so fewer than k scatters may be placed: k = 8 on six
    // scatter-free columns ends after six. An empty column has no row to draw.
    if (column.empty() || hasScatter(column)) continue;
    int64_t y =
        random.Intn(static_cast<int64_t>(column.size()), kKeyBuyScatter);
    column[static_cast<size_t>(y)] = config::kScatterCard;
    if (--k <= 0) return;
  }
}

void removeScatters(slots::random::IRandom& random, json::Cards& cards,
                    const std::vector<int64_t>& order, int64_t k) {
  for (int64_t x : order) {
    for (int64_t& cell : cards[static_cast<size_t>(x)]) {
      // k is negative here and climbs to 0. Testing it per cell lets the removal stop inside a
      // column: with k = -4 and two columns of three scatters, the first loses all three and the
      // second only its top one.
      if (k < 0 && isScatter(cell)) {
        cell = config::kOrdinaryCard[random.ProIntn(
            std::size(config::kOrdinaryCard))];
        ++k;
      }
    }
    if (k == 0) return;
  }
}

}  // namespace

void insertScatter(slots::random::IRandom& random, const config::Maths& maths,
                   json::List<json::ImagePtr>& spinImages,
                   const config::ReelConfig& config) {
  if (spinImages.empty() || !spinImages[0]) return;
  json::ImagesItem& img = *spinImages[0];
  const int64_t want = pickBoughtIndex(random, config) + kInsertBase;
  // Scatter columns so far, and the columns that can still take one: a
  // column shows at most one placed scatter, so the count can only be met
  // while scatter-free columns remain.
  int64_t shown = 0;
  int64_t open = 0;
  for (const auto& column : img.Cards) {
    if (column.empty()) continue;
    if (hasScatter(column)) {
      ++shown;
    } else {
      ++open;
    }
  }
  // One pass may fall short because a column can fail its draw, hence the repeats. Counting open
  // down ends the loop when want is out of reach, such as 5 wanted on four non-empty columns.
  while (shown < want && open > 0) {
    for (auto& column : img.Cards) {
      // Tested before the draw, so columns after the last placement consume no random values.
      if (shown >= want) break;
      if (column.empty() || hasScatter(column)) continue;
      if (random.Float64(kKeyBuyScatter) > kPlaceChance) {
        int64_t y =
            random.Intn(static_cast<int64_t>(column.size()), kKeyBuyScatter);
        column[static_cast<size_t>(y)] = config::kScatterCard;
        ++shown;
        --open;
      }
    }
  }
  getScatterGold(maths, img, false);
}

json::Cards& reassignScatters(json::Cards& cards, const config::Maths& maths,
                              const config::ReelConfig& axisConfig,
                              slots::random::IRandom& random) {
  const int64_t a = pickBoughtIndex(random, axisConfig);
  // Positive k is the number missing, negative k the surplus: MinScatter 4, pick 1 and six
  // scatters shown give k = -1.
  const int64_t k = a + maths.game.MinScatter - countScatter(cards);
  // One buffer per thread: its storage is reused between calls without being shared across
  // threads.
  thread_local std::vector<int64_t> order;
  random.PermColumns(static_cast<int64_t>(cards.size()), order);
  if (k > 0) {
    addScatters(cards, order, k, random);
  } else if (k < 0) {
    removeScatters(random, cards, order, k);
  }
  return cards;
}

std::pair<json::List<json::ImagePtr>, bool> GetTriggerFreeSpinImage(
    slots::random::IRandom& random, const config::Maths& maths,
    const config::ReelConfig& axisConfig) {
  auto img = std::make_shared<json::ImagesItem>();
  // With isFree false, FillCard reads neither the mode nor the scatter count, so no extra wilds
  // are spawned.
  img->Cards =
      GetCard(random, axisConfig.Normal, false, config::kRainingMode, 0);
  reassignScatters(img->Cards, maths, axisConfig, random);
  // Has to follow the scatter change, because an ordinary symbol put in place of a scatter could
  // complete a win.
  removeWinCards(random, img->Cards);
  img->Mul = 1;
  img->FreeMul = 1.0;
  img->WinCards = json::List<json::List<int64_t>>::Empty();
  img->WinCombo = json::List<json::WinCombo>::Empty();
  getScatterGold(maths, *img, false);
  return {json::List<json::ImagePtr>{img}, true};
}

}  // namespace helper
