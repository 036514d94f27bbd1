#include "src/MOSVEK/engine/referee/spin_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "lib/slots/random/random.h"
#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "tests/fixtures/scripted_random.h"

namespace helper {
namespace {

using engine_fixture::Grid;
using engine_fixture::MakeReels;
using engine_fixture::Plain;
using engine_fixture::Uniform;
using testing_fixtures::ScriptedRandom;
using Strips = std::vector<std::vector<int64_t>>;

class SpinImageTest : public testing::Test {
 protected:
  // Configuration 0's normal reels show 1..6 by column; the reel set passed
  // to GetSpinImage shows symbol 7 everywhere, so the source of a grid is
  // visible in its first column.
  void SetUp() override {
    engine_fixture::Install(MakeReels(Uniform(1, 2, 3, 4, 5, 6)));
    sevens_ = MakeReels(Uniform(7, 7, 7, 7, 7, 7));
  }
  config::ReelInfo sevens_;
};

TEST_F(SpinImageTest, HitDrawComesFirstAndChoosesStripsOrANoWinGrid) {
  struct Case {
    bool isFree;
    double hit, uRtp, r;
    bool fromReels;
  };
  const Case cases[] = {
      {false, 1.0, 0.98, 0.97, true}, {false, 1.0, 0.98, 0.98, false},
      {true, 1.0, 0.5, 0.9, true},    {false, 0.5, 1.0, 0.5, false},
      {false, 0.0, 1.0, 0.0, false},  {true, 0.9, 1.0, 0.89, true},
  };
  for (const auto& c : cases) {
    sevens_.Hit = c.hit;
    ScriptedRandom rnd;
    rnd.PushFloat(c.r);
    SpinImageResult res =
        GetSpinImage(rnd, config::LoadedMaths(), c.uRtp, sevens_, c.isFree, 2,
                     0, StickyWilds::Empty());
    ASSERT_EQ(res.images.size(), 1u);
    const json::ImagesItem& img = *res.images[0];
    EXPECT_EQ(rnd.calls().front(), "Float64 RealAxisWin");
    EXPECT_EQ(img.Cards[0][0], c.fromReels ? 7 : 1)
        << "hit " << c.hit << " r " << c.r;
    EXPECT_EQ(img.WinGold > 0, c.fromReels);
    EXPECT_EQ(img.TotalWinGold, img.WinGold);
    EXPECT_EQ(img.Mul, 1);
    EXPECT_EQ(img.FreeMul, 1.0);
    EXPECT_TRUE(img.WinCards.present());
    EXPECT_TRUE(img.WinCombo.present());
  }
}

TEST_F(SpinImageTest, ScatterTriggerNeedsMinScatterInABaseSpin) {
  struct Case {
    int scatters;
    bool isFree;
    bool won;
    double freeGold;
  };
  // minScatter 4; the scatter pays 7, 20, 50 for 4, 5, 6 and nothing for 7.
  const Case cases[] = {{3, false, false, 0},
                        {4, false, true, 7},
                        {6, false, true, 50},
                        {7, false, true, 0},
                        {6, true, false, 0}};
  for (const auto& c : cases) {
    Strips cols = {{12, 12}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    int left = c.scatters - 2;
    for (size_t x = 1; left > 0; ++x, --left) cols[x][1] = 12;
    json::ImagesItem img;
    img.Cards = Grid(cols);
    getScatterGold(config::LoadedMaths(), img, c.isFree);
    EXPECT_EQ(img.WonFreeSpins, c.won) << c.scatters;
    EXPECT_EQ(img.ScatterCount, c.won ? c.scatters : 0);
    EXPECT_EQ(img.FreeGold, c.freeGold);
  }
}

TEST(ApplyStickyWild, KeepsRowsStacksOverflowUpwardsAndMayGrowTheColumn) {
  struct Case {
    std::vector<json::StickyWildInfo> wilds;
    Strips before, after;
  };
  const Case cases[] = {
      // Rows 1 and 6 on a 5-row column: 6 goes to the last row, 1 stays.
      {{{14, 1, 1}, {15, 1, 6}},
       {{1, 1}, {2, 2, 2, 2, 2}},
       {{1, 1}, {2, 14, 2, 2, 15}}},
      // Four wilds on a 3-row column: the column becomes the four wilds.
      {{{13, 2, 0}, {14, 2, 1}, {15, 2, 3}, {13, 2, 5}},
       {{1, 1}, {2, 2}, {3, 3, 3}},
       {{1, 1}, {2, 2}, {13, 14, 15, 13}}},
      // Several wilds below a short column stack up from its last row.
      {{{13, 0, 4}, {14, 0, 5}, {15, 0, 6}}, {{1, 1, 1, 1}}, {{1, 13, 14, 15}}},
      // A remembered wild overwrites a scatter; other columns are untouched.
      {{{15, 1, 0}}, {{12, 4}, {12, 5}}, {{12, 4}, {15, 5}}},
      // Entries outside the grid are skipped.
      {{{15, 7, 0}, {14, -1, 0}, {13, 0, -2}}, {{1, 2}}, {{1, 2}}},
  };
  for (const auto& c : cases) {
    json::Cards g = Grid(c.before);
    applyStickyWild(g, StickyWilds(c.wilds));
    EXPECT_EQ(Plain(g), c.after);
  }
}

TEST(RecordStickyWild, ListsWildCodesLeftToRightTopToBottom) {
  json::Cards g = Grid({{13, 1}, {12, 16, 11}, {15, 14}});
  StickyWilds w = recordStickyWild(g);
  EXPECT_EQ(
      std::vector<json::StickyWildInfo>(w.begin(), w.end()),
      (std::vector<json::StickyWildInfo>{{13, 0, 0}, {15, 2, 0}, {14, 2, 1}}));
  StickyWilds none = recordStickyWild(Grid({{1, 2}}));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.present());
}

TEST_F(SpinImageTest, StickyFreeSpinPutsWildsBackAndRemembersEveryWild) {
  // Column 3's strip holds a wild of its own: it joins the remembered set.
  config::ReelInfo reels =
      MakeReels(Uniform(1, 2, 3, 13, 5, 6), {0, 1}, {0, 1, 0});
  StickyWilds carried{{15, 1, 2}, {13, 2, 0}};
  ScriptedRandom rnd;
  SpinImageResult res =
      GetSpinImage(rnd, config::LoadedMaths(), 1.0, reels, true, 1, 4, carried);
  const json::ImagesItem& img = *res.images[0];
  EXPECT_EQ(Plain(img.Cards), (Strips{{1, 1, 1},
                                      {2, 2, 15},
                                      {13, 3, 3},
                                      {14, 14, 14},
                                      {5, 5, 5},
                                      {6, 6, 6}}));
  EXPECT_EQ(std::vector<json::StickyWildInfo>(res.stickyWilds.begin(),
                                              res.stickyWilds.end()),
            (std::vector<json::StickyWildInfo>{
                {15, 1, 2}, {13, 2, 0}, {14, 3, 0}, {14, 3, 1}, {14, 3, 2}}));
  EXPECT_FALSE(res.isTriggerFree);
}

TEST_F(SpinImageTest, OtherSpinsHandBackTheListTheyGot) {
  config::ReelInfo reels = MakeReels(Uniform(1, 2, 3, 4, 5, 6));
  StickyWilds carried{{15, 1, 2}};
  for (auto [isFree, mode] :
       {std::pair{false, 1}, std::pair{true, 2}, std::pair{false, 0}}) {
    ScriptedRandom rnd;
    SpinImageResult res = GetSpinImage(rnd, config::LoadedMaths(), 1.0, reels,
                                       isFree, mode, 4, carried);
    EXPECT_EQ(res.stickyWilds, carried);
    EXPECT_EQ(res.images[0]->Cards[1][2], 2)
        << "remembered wilds are put back only when sticky";
  }
}

TEST_F(SpinImageTest, FailedHitInAStickyFreeSpinStillGetsItsWildsAndCanWin) {
  StickyWilds carried{{13, 1, 0}, {13, 1, 1}, {13, 1, 2},
                      {13, 2, 0}, {13, 2, 1}, {13, 2, 2}};
  ScriptedRandom rnd;
  rnd.PushFloat(0.99);  // above Hit 0.5: no-win grid from configuration 0
  sevens_.Hit = 0.5;
  SpinImageResult res = GetSpinImage(rnd, config::LoadedMaths(), 1.0, sevens_,
                                     true, 1, 4, carried);
  const json::ImagesItem& img = *res.images[0];
  EXPECT_EQ(img.Cards[0][0], 1);
  EXPECT_EQ(Plain(img.Cards)[1], (std::vector<int64_t>{13, 13, 13}));
  // Symbol 1 over three columns: 3 x 3 x 3 ways, each through two wilds 13
  // (multiplier 2 x 2), paying 3 per way at baseBet 20.
  EXPECT_DOUBLE_EQ(img.WinGold, 3.0 * 27 * 4 / 20);
  EXPECT_FALSE(img.WonFreeSpins);
}

TEST_F(SpinImageTest, FreeSpinsNeverTrigger) {
  config::ReelInfo scatters = MakeReels(Uniform(12, 12, 12, 12, 12, 12));
  ScriptedRandom rnd;
  SpinImageResult res = GetSpinImage(rnd, config::LoadedMaths(), 1.0, scatters,
                                     true, 2, 0, StickyWilds::Empty());
  EXPECT_FALSE(res.isTriggerFree);
  EXPECT_EQ(res.images[0]->ScatterCount, 0);
  EXPECT_EQ(res.images[0]->FreeGold, 0);

  ScriptedRandom base;
  res = GetSpinImage(base, config::LoadedMaths(), 1.0, scatters, false, 2, 0,
                     StickyWilds::Empty());
  EXPECT_TRUE(res.isTriggerFree);
  EXPECT_EQ(res.images[0]->ScatterCount, 18);
  EXPECT_EQ(res.images[0]->WinGold, 0)
      << "the scatter award stays out of the line win";
}

// Base, sticky-wild and raining-wild spins of the shipped model, carrying
// the sticky wilds from one sticky spin to the next. With `hold` every image
// stays referenced, so each spin builds a new one; otherwise each spin
// rebuilds the image of the one before. Returns the images' values.
std::vector<json::ImagesItem> PlayShippedSpins(bool hold) {
  const config::Maths& maths = config::LoadedMaths();
  const config::ReelConfig& cfg = *maths.AxisConfig(0).first;
  engine_fixture::SeededRandom random(11);
  slots::random::Xoshiro256 pro(12), order(13);
  slots::random::ThreadGenerators use(pro, order);
  std::vector<json::ImagesItem> values;
  std::vector<json::ImagePtr> held;
  const json::ImagesItem* previous = nullptr;
  StickyWilds carried = StickyWilds::Empty();
  for (int i = 0; i < 3000; ++i) {
    const int kind = i % 3;  // 0 base, 1 sticky, 2 raining
    const int64_t mode = kind == 2 ? config::kRainingMode : config::kStickyMode;
    if (i % 30 == 1) carried = StickyWilds::Empty();  // a new series
    SpinImageResult res = GetSpinImage(
        random, maths, 1.0, kind == 0 ? cfg.Normal : cfg.GetFreeReelInfo(mode),
        kind != 0, kind == 0 ? 0 : mode, 4,
        kind == 1 ? carried : StickyWilds::Empty());
    if (kind == 1) carried = res.stickyWilds;
    if (!hold && previous != nullptr) {
      EXPECT_EQ(res.images[0].get(), previous) << "spin " << i;
    }
    previous = res.images[0].get();
    values.push_back(*res.images[0]);
    if (hold) held.push_back(res.images[0]);
  }
  return values;
}

TEST(SpinImageReuseTest, ARebuiltImageEqualsANewOne) {
  const utils::Status loaded = engine_fixture::LoadShippedModel();
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const std::vector<json::ImagesItem> fresh = PlayShippedSpins(true);
  const std::vector<json::ImagesItem> rebuilt = PlayShippedSpins(false);
  ASSERT_EQ(fresh.size(), rebuilt.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    ASSERT_EQ(rebuilt[i], fresh[i]) << "spin " << i;
  }
}

}  // namespace
}  // namespace helper
