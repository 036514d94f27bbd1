/*
 * Checks the bought-scatter functions in two ways. Scripted draws pin down exact grids, the order
 * of random calls and the number of draws; seeded random runs check rules that must hold for
 * whatever grid comes up, such as one placed scatter per column and no line win in a trigger
 * image. The tests share process-wide configuration records, which the fixture installs afresh
 * before each test, and the literal 12 is the scatter code throughout.
 */
#include "src/MOSVEK/engine/referee/buy_free.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "src/MOSVEK/engine/referee/grid.h"
#include "src/MOSVEK/engine/referee/spin_image.h"
#include "src/MOSVEK/engine/referee/ways.h"
#include "tests/fixtures/scripted_random.h"

namespace helper {
namespace {

using engine_fixture::Grid;
using engine_fixture::MakeReels;
using engine_fixture::Plain;
using engine_fixture::Uniform;
using testing::ElementsAre;
using testing_fixtures::ScriptedRandom;
using Strips = std::vector<std::vector<int64_t>>;

class BuyFreeTest : public testing::Test {
 protected:
  // Some tests overwrite config::GameConfigs.MinScatter. Installing the records here puts it back
  // to 4, so no test depends on which one ran before it.
  void SetUp() override {
    engine_fixture::Install(MakeReels(Uniform(1, 2, 3, 4, 5, 6)));
    // A copy, so a test can change weights or strips without touching the shared record.
    cfg_ = *config::ReelConfigs[1];
  }
  json::List<json::ImagePtr> OneImage(Strips cols) {
    auto img = std::make_shared<json::ImagesItem>();
    img->Cards = Grid(std::move(cols));
    return json::List<json::ImagePtr>{img};
  }
  config::ReelConfig cfg_;
};

// Counts columns, not cells: a column {12, 12} adds 1 here but 2 to countScatter. Comparing both
// numbers shows whether added scatters went to separate columns.
int64_t ColumnsWithScatter(const json::Cards& g) {
  return std::count_if(g.begin(), g.end(), [](const auto& c) {
    return std::find(c.begin(), c.end(), 12) != c.end();
  });
}

TEST_F(BuyFreeTest, InsertScatterPassesUntilKColumnsShowAScatter) {
  auto images = OneImage({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  ScriptedRandom rnd;
  rnd.PushInt(0);  // pick index 0: k = 3
  // Pass 1 places two scatters; pass 2 places the third in column 3 and
  // stops there.
  for (double f : {0.9, 0.6, 0.5, 0.1, 0.2, 0.3, /*pass 2*/ 0.4, 0.8})
    rnd.PushFloat(f);
  rnd.PushInt(1);  // row of column 0
  rnd.PushInt(0);  // row of column 1
  rnd.PushInt(1);  // row of column 3
  insertScatter(rnd, config::LoadedMaths(), images, cfg_);
  const json::ImagesItem& img = *images[0];
  EXPECT_EQ(Plain(img.Cards),
            (Strips{{1, 12}, {12, 2}, {3, 3}, {4, 12}, {5, 5}, {6, 6}}));
  // The log also fixes the order of draws: the count pick, then per open column the chance,
  // followed at once by the row if the chance succeeds. After the last row nothing is drawn for
  // columns 4 and 5.
  EXPECT_THAT(
      rnd.calls(),
      ElementsAre(
          "Intn BuyFreeSpinScatterCount 3", "Float64 BuyFreeSpinScatterCount",
          "Intn BuyFreeSpinScatterCount 2", "Float64 BuyFreeSpinScatterCount",
          "Intn BuyFreeSpinScatterCount 2", "Float64 BuyFreeSpinScatterCount",
          "Float64 BuyFreeSpinScatterCount", "Float64 BuyFreeSpinScatterCount",
          "Float64 BuyFreeSpinScatterCount", "Float64 BuyFreeSpinScatterCount",
          "Float64 BuyFreeSpinScatterCount", "Intn BuyFreeSpinScatterCount 2"));
  // Weights that can ask for 3 scatters stay below minScatter 4: the image
  // is not marked (the configuration checks warn about such weights).
  EXPECT_FALSE(img.WonFreeSpins);
  EXPECT_EQ(img.ScatterCount, 0);
}

TEST_F(BuyFreeTest, InsertScatterLeavesAGridThatAlreadyShowsK) {
  auto images = OneImage({{12, 1}, {2, 12}, {3, 3}, {12, 4}, {5, 5}, {12, 6}});
  ScriptedRandom rnd;
  rnd.PushInt(0);  // k = 3, and four columns show a scatter
  insertScatter(rnd, config::LoadedMaths(), images, cfg_);
  // Only the count pick is drawn, since the placing loop is never entered.
  EXPECT_EQ(rnd.calls().size(), 1u);
  EXPECT_EQ(Plain(images[0]->Cards),
            (Strips{{12, 1}, {2, 12}, {3, 3}, {12, 4}, {5, 5}, {12, 6}}));
  // getScatterGold still runs on an unchanged grid, and its four scatters meet MinScatter 4, so
  // the image is marked.
  EXPECT_TRUE(images[0]->WonFreeSpins);
  EXPECT_EQ(images[0]->ScatterCount, 4);
}

TEST_F(BuyFreeTest, InsertScatterReachesKWheneverColumnsAreLeft) {
  engine_fixture::SeededRandom rnd(11);
  for (int64_t pick : {0, 1, 2, 3}) {
    config::ReelConfig cfg = cfg_;
    // Puts the whole weight on the last index to force the pick: for pick 2 the weights are {0, 0,
    // 1} with total 1, and the walk passes both zeros before it returns 2.
    cfg.BuyFreeSpinScatterWeight.assign(static_cast<size_t>(pick) + 1, 0);
    cfg.BuyFreeSpinScatterWeight.back() = 1;
    cfg.BuyFreeSpinScatterWeightTotal = 1;
    for (int i = 0; i < 200; ++i) {
      auto images = OneImage({{1, 1}, {12, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
      insertScatter(rnd, config::LoadedMaths(), images, cfg);
      // The scatter already in column 1 counts towards the target, so pick 0 adds two more and
      // pick 3 fills all six columns.
      EXPECT_EQ(ColumnsWithScatter(images[0]->Cards),
                std::min<int64_t>(3 + pick, 6));
    }
  }
}

TEST_F(BuyFreeTest, InsertScatterOnlyAddsAndAtMostOnePerColumn) {
  engine_fixture::SeededRandom rnd(7);
  // Four equal row weights give heights of 2 to 5, since randRow adds 2 to the index. Short strips
  // wrap, so {12, 2, 2, 12} can show two scatters next to each other, while {3} and {6} never show
  // one.
  config::ReelInfo reels =
      MakeReels({{1, 12, 3}, {12, 2, 2, 12}, {3}, {4, 12}, {5, 5, 12}, {6}},
                {1, 1, 1, 1});
  for (int i = 0; i < 500; ++i) {
    auto images = OneImage({});
    images[0]->Cards = GetCard(rnd, reels, false, 0, 0);
    const json::Cards before = images[0]->Cards;
    insertScatter(rnd, config::LoadedMaths(), images, cfg_);
    const json::Cards& after = images[0]->Cards;
    for (size_t x = 0; x < after.size(); ++x) {
      int64_t had = std::count(before[x].begin(), before[x].end(), 12);
      int64_t has = std::count(after[x].begin(), after[x].end(), 12);
      // A column that already held scatters must keep its exact number, even when that is more
      // than one.
      if (had > 0) {
        EXPECT_EQ(has, had) << "a column with a scatter gets no second one";
      } else {
        EXPECT_LE(has, 1);
      }
      // Equal counts alone would miss a scatter that moved to another row, so positions are
      // compared too.
      for (size_t y = 0; y < before[x].size(); ++y) {
        if (before[x][y] == 12) {
          EXPECT_EQ(after[x][y], 12);
        }
      }
    }
  }
}

TEST_F(BuyFreeTest,
       ReassignAddsOneScatterPerScatterFreeColumnUpToTheBoughtCount) {
  struct Case {
    int64_t minScatter, pick;
    Strips grid;
    int64_t want;
  };
  const Case cases[] = {
      {4, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, 5},
      {4, 0, {{12, 12}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, 4},
      // Eight wanted, only six columns: one per column and no more.
      {6, 2, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, 6},
      // Already the bought count: nothing changes.
      {4, 0, {{12, 1}, {12, 2}, {12, 3}, {12, 4}, {5, 5}, {6, 6}}, 4},
  };
  for (const auto& c : cases) {
    config::GameConfigs.MinScatter = c.minScatter;
    ScriptedRandom rnd;
    // The fixture's weights are 1, 1, 1, so the scripted integer is itself the pick index.
    rnd.PushInt(c.pick);
    json::Cards g = Grid(c.grid);
    const int64_t scatterColumnsBefore = ColumnsWithScatter(g);
    reassignScatters(g, config::LoadedMaths(), cfg_, rnd);
    EXPECT_EQ(countScatter(g), c.want);
    // Cells are counted here: the second case starts with two scatters in one column, so reaching
    // 4 takes two more, in two other columns.
    const int64_t added = c.want - countScatter(Grid(c.grid));
    EXPECT_EQ(ColumnsWithScatter(g), scatterColumnsBefore + added)
        << "one per column";
    // The extra 1 is the count pick. The last case has k = 0 and makes no row draw at all.
    EXPECT_EQ(rnd.keys().size(), static_cast<size_t>(1 + added))
        << "one row draw per scatter";
  }
}

TEST_F(BuyFreeTest,
       ReassignRemovesTheSurplusTopToBottomAndStopsAfterThatColumn) {
  config::GameConfigs.MinScatter = 2;
  for (int i = 0; i < 20; ++i) {
    ScriptedRandom rnd;  // pick index 0: two scatters wanted, six shown
    json::Cards g =
        Grid({{12, 12, 12}, {1, 1}, {2, 2}, {3, 3}, {12, 12, 12}, {4, 4}});
    // k = 0 + 2 - 6 = -4, which takes three scatters from one column and one from the other.
    reassignScatters(g, config::LoadedMaths(), cfg_, rnd);
    EXPECT_EQ(countScatter(g), 2);
    // The first column in the permutation loses all three scatters, the
    // second only its top one.
    const auto a = Plain(g)[0], b = Plain(g)[4];
    // Either scatter column may come first in the permutation, so the emptied one is found by its
    // count instead of being assumed.
    const auto& emptied = countScatter(Grid({a})) == 0 ? a : b;
    const auto& kept = countScatter(Grid({a})) == 0 ? b : a;
    EXPECT_NE(kept[0], 12);
    EXPECT_EQ(kept[1], 12);
    EXPECT_EQ(kept[2], 12);
    for (int64_t c : emptied)
      EXPECT_THAT(c, testing::AllOf(testing::Ge(1), testing::Le(11)));
  }
}

TEST_F(BuyFreeTest, TriggerImageHasTheBoughtScattersAndNoWinWhateverTheGrid) {
  // Symbol 7 and wilds everywhere: every grid would pay before the rewrite.
  config::ReelConfig cfg = cfg_;
  // Column 1 holds only wild markers, which GetCard turns into codes 13, 14 or 15. The strips hold
  // no scatter, so each one in the result was placed by reassignScatters.
  cfg.Normal = MakeReels(Uniform(7, 13, 7, 7, 7, 7), {1, 1, 1, 1});
  engine_fixture::SeededRandom rnd(11);
  std::vector<int> seen(3);
  for (int i = 0; i < 300; ++i) {
    auto [images, triggered] =
        GetTriggerFreeSpinImage(rnd, config::LoadedMaths(), cfg);
    EXPECT_TRUE(triggered);
    ASSERT_EQ(images.size(), 1u);
    // A copy, so that the evaluation further down works on its own image.
    json::ImagesItem img = *images[0];
    const int64_t n = countScatter(img.Cards);
    // These two must abort the test on failure, because n - 4 indexes the three entries of seen.
    // The range is MinScatter 4 plus a pick of 0 to 2.
    ASSERT_GE(n, 4);
    ASSERT_LE(n, 6);
    ++seen[n - 4];
    EXPECT_TRUE(img.WonFreeSpins);
    EXPECT_EQ(img.ScatterCount, n);
    EXPECT_EQ(img.WinGold, 0);
    EXPECT_EQ(img.TotalWinGold, 0);
    EXPECT_TRUE(img.WinCards.present() && img.WinCards.empty());
    EXPECT_TRUE(img.WinCombo.present() && img.WinCombo.empty());
    EXPECT_EQ(img.Mul, 1);
    // Evaluating the grid confirms it pays nothing.
    getWinCards(config::LoadedMaths(), cfg.Normal, img);
    EXPECT_EQ(img.WinGold, 0);
  }
  for (int s : seen) EXPECT_GT(s, 0) << "every weighted count occurs";
}

}  // namespace
}  // namespace helper
