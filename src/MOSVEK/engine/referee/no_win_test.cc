/*
 * Checks the no-win rewrite in steps: first on hand-written grids, then on whole grids drawn from
 * an installed configuration, and last on the finished image and its JSON text. Two kinds of
 * random source are used. Real draws are repeated many times to test what must hold for every
 * outcome, while a scripted source fixes single draws and logs the calls made. The grid tests
 * install or load a configuration first, because the grids are drawn from config::LoadedMaths().
 */
#include "src/MOSVEK/engine/referee/no_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/slots/random/random.h"
#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "src/MOSVEK/engine/referee/ways.h"
#include "tests/fixtures/scripted_random.h"

namespace helper {
namespace {

using engine_fixture::Grid;
using engine_fixture::MakeReels;
using engine_fixture::Plain;
using engine_fixture::Uniform;

// The process-wide randPro, as the server draws it.
slots::random::IRandom& Pro() {
  static slots::random::Random random;
  return random;
}
using Strips = std::vector<std::vector<int64_t>>;

// The codes columns 1 and 2 may hold after the rewrite: the scatter 12 and each ordinary symbol 1
// to 11 not in `first`. Wilds 13 to 15 are never allowed, and one in `first` excludes nothing:
// {13, 1} gives 2 to 12.
std::set<int64_t> Allowed(const std::vector<int64_t>& first) {
  std::set<int64_t> s = {12};
  for (int64_t c = 1; c <= 11; ++c) {
    if (std::find(first.begin(), first.end(), c) == first.end()) s.insert(c);
  }
  return s;
}

TEST(RemoveWinCards, SecondAndThirdColumnsAvoidTheFirstColumnsSymbols) {
  // The first columns cover three cases: ordinary symbols only, a wild beside a symbol, and
  // scatters only, which leaves all eleven symbols to pick from.
  const Strips grids[] = {
      {{3, 7, 9}, {3, 12, 13, 7}, {12, 9, 9}, {3, 3}, {7, 12}, {9}},
      {{13, 1}, {1, 14, 15}, {13, 13}, {1}, {1}, {1}},
      {{12, 12}, {1, 2, 3, 4, 5, 6, 7}, {12, 12, 12}, {1}, {1}, {1}},
  };
  // Replacements are random, so a single pass could miss a forbidden symbol by luck.
  for (int round = 0; round < 200; ++round) {
    for (const Strips& before : grids) {
      json::Cards g = Grid(before);
      removeWinCards(Pro(), g);
      const Strips after = Plain(g);
      const std::set<int64_t> allowed = Allowed(before[0]);
      EXPECT_EQ(after[0], before[0]);
      for (size_t x = 3; x < after.size(); ++x) EXPECT_EQ(after[x], before[x]);
      for (size_t x = 1; x <= 2; ++x) {
        // The cell loop indexes `before` by the size of `after`, so a mismatch has to stop the
        // test here.
        ASSERT_EQ(after[x].size(), before[x].size());
        for (size_t y = 0; y < after[x].size(); ++y) {
          EXPECT_TRUE(allowed.count(after[x][y])) << after[x][y];
          // The set check alone would accept a scatter in a new place, since 12 is in the set.
          EXPECT_EQ(after[x][y] == 12, before[x][y] == 12)
              << "scatters stay, none appear";
        }
      }
    }
  }
}

TEST(RemoveWinCards, LeavesTheGridWhenNoOrdinarySymbolIsLeft) {
  // With nothing left to pick from, even the wild 13 in column 1 has to stay.
  json::Cards g = Grid({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 13}, {2, 2}});
  removeWinCards(Pro(), g);
  EXPECT_EQ(Plain(g),
            (Strips{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 13}, {2, 2}}));
}

TEST(GetRandRangeKey, PicksOnlyListedSymbolsWithAFreshVisitingOrder) {
  RangeWeights one;
  one.entries[one.size++] = {5, 10};
  for (int i = 0; i < 50; ++i) EXPECT_EQ(getRandRangeKey(Pro(), one), 5);

  // With a fixed visiting order the first symbol would take 11 of 30 values
  // of r and the last 9; a fresh order per call evens them out.
  RangeWeights three;
  for (int64_t c : {2, 4, 6}) three.entries[three.size++] = {c, 10};
  std::map<int64_t, int> seen;
  const int n = 60000;
  for (int i = 0; i < n; ++i) ++seen[getRandRangeKey(Pro(), three)];
  // The loop below visits only symbols that were drawn, so a missing one must be caught here.
  ASSERT_EQ(seen.size(), 3u);
  // A fixed order would give shares of 11/30 = 0.367 and 9/30 = 0.3, both about 0.033 off and
  // outside the tolerance. Chance alone spreads a share by only about 0.002 over 60000 draws.
  for (const auto& [c, k] : seen)
    EXPECT_NEAR(static_cast<double>(k) / n, 1.0 / 3, 0.015) << c;
}

TEST(GetNoWinCards, ClearsTheScattersOfColumnZeroTwoOrFour) {
  // Configuration 0's normal reels: scatters only on columns 0, 2 and 4.
  engine_fixture::Install(MakeReels(Uniform(12, 1, 12, 2, 12, 3)));
  testing_fixtures::ScriptedRandom rnd;
  std::set<size_t> cleared;
  for (int i = 0; i < 300; ++i) {
    const Strips g = Plain(getNoWinCards(rnd, config::LoadedMaths(), 0));
    std::vector<size_t> without;
    for (size_t x : {0, 2, 4}) {
      if (std::count(g[x].begin(), g[x].end(), 12) == 0) without.push_back(x);
    }
    // Exactly one column is cleared, because removeWinCards keeps the scatters of column 2 when
    // another column was picked.
    ASSERT_EQ(without.size(), 1u);
    cleared.insert(without[0]);
    // Symbols put in place of column 0's scatters count as present there.
    for (int64_t c : g[1]) EXPECT_TRUE(Allowed(g[0]).count(c));
  }
  EXPECT_EQ(cleared, (std::set<size_t>{0, 2, 4}));
}

TEST(GetNoWinCards, TheColumnAndTheReplacementsAreRandProDraws) {
  engine_fixture::Install(MakeReels(Uniform(12, 1, 12, 2, 12, 3)));
  testing_fixtures::ScriptedRandom rnd;
  rnd.PushPro(2);  // column 2 * 2 = 4 loses its scatters
  for (int i = 0; i < 12; ++i) rnd.PushPro(5);  // each becomes kOrdinaryCard[5]
  const Strips g =
      Plain(getNoWinCards(rnd, config::LoadedMaths(), config::kNoMode));
  ASSERT_FALSE(g[4].empty());
  for (int64_t c : g[4]) EXPECT_EQ(c, config::kOrdinaryCard[5]);
  // Column 1 is left out because removeWinCards rewrites it; column 2 holds only scatters, which
  // that step skips.
  for (size_t x : {0, 2}) {
    for (int64_t c : g[x]) EXPECT_EQ(c, config::kScatterCard) << "column " << x;
  }
  // The column pick, then one symbol draw per scatter it held.
  const std::vector<std::string>& calls = rnd.calls();
  auto pick = std::find(calls.begin(), calls.end(), "ProIntn 3");
  ASSERT_NE(pick, calls.end());
  // Keeps pick[1] to pick[size] inside the call log.
  ASSERT_GE(static_cast<size_t>(calls.end() - pick), g[4].size() + 1);
  // A bound of 11 marks a direct index into kOrdinaryCard. The later weighted draws use the sum of
  // weights instead, here 11 * 10 = 110.
  for (size_t i = 1; i <= g[4].size(); ++i) EXPECT_EQ(pick[i], "ProIntn 11");
}

// Property: whatever configuration 0's normal reels hold (wilds included),
// a no-win grid evaluated with them pays nothing.
void ExpectNoWinsFrom(const config::ReelInfo& normal, int draws) {
  engine_fixture::SeededRandom rnd(3);
  for (int i = 0; i < draws; ++i) {
    json::ImagesItem img;
    // The grid comes from the installed configuration, not from `normal`, so callers must pass the
    // reels that are installed as configuration 0.
    img.Cards = getNoWinCards(rnd, config::LoadedMaths(), 0);
    getWinCards(config::LoadedMaths(), normal, img);
    ASSERT_EQ(img.WinGold, 0) << testing::PrintToString(Plain(img.Cards));
    ASSERT_TRUE(img.WinCombo.empty());
  }
}

TEST(GetNoWinCards, NeverWinsOnAWildHeavyFixture) {
  // Column 0 carries wilds too, and the rewrite leaves them there. The test therefore also relies
  // on a wild in column 0 not starting a combination by itself.
  config::ReelInfo normal = MakeReels({{1, 13, 2, 12, 3, 14, 4, 15, 5},
                                       {13, 1, 14, 2, 15, 3, 13, 4, 5, 12},
                                       {13, 13, 13, 1, 2, 3, 12},
                                       {13, 14, 15, 1, 2, 3, 4, 5},
                                       {1, 13, 2, 14},
                                       {13, 1, 2}},
                                      {1, 1, 1, 1, 1, 1, 1, 1, 1});
  engine_fixture::Install(normal);
  ExpectNoWinsFrom(normal, 3000);
}

TEST(GetNoWinCards, NeverWinsOnTheShippedModel) {
  const utils::Status loaded = engine_fixture::LoadShippedModel();
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  ExpectNoWinsFrom(config::GetAxisConfig(0).first->Normal, 3000);
}

TEST(GetNoWinSpinImage, IsAZeroWinImageWithNullWinCombo) {
  engine_fixture::Install(MakeReels(Uniform(7, 7, 7, 7, 7, 7)));
  testing_fixtures::ScriptedRandom rnd;
  json::List<json::ImagePtr> images =
      getNoWinSpinImage(rnd, config::LoadedMaths());
  ASSERT_EQ(images.size(), 1u);
  const json::ImagesItem& img = *images[0];
  // The strips hold no scatter, so whichever column is picked, column 0 keeps its sevens.
  EXPECT_EQ(img.Cards[0], (json::List<int64_t>{7, 7, 7}));
  EXPECT_EQ(img.WinGold, 0);
  EXPECT_FALSE(img.WonFreeSpins);
  json::Images doc;
  doc.Si = images;
  std::string text;
  ASSERT_TRUE(json::MarshalJSON(doc, &text));
  // An empty list and an absent one both hold no elements; the text shows the difference, as []
  // against null.
  EXPECT_THAT(text,
              testing::HasSubstr("\"winCards\":[],\"mul\":1,\"freeMul\":1,"
                                 "\"totalWinGold\":0,\"winCombo\":null,"));
}

}  // namespace
}  // namespace helper
