#include "src/MOSVEK/engine/referee/grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "tests/fixtures/scripted_random.h"

namespace helper {
namespace {

using engine_fixture::MakeReels;
using engine_fixture::Plain;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_fixtures::ScriptedRandom;
using Strips = std::vector<std::vector<int64_t>>;

// Every drawn r in 1..total, and the index the walk must return for it.
TEST(GetRandArrayKey, WalksToTheFirstIndexWhoseRunningSumReachesR) {
  struct Case {
    std::vector<int64_t> weights;
    std::vector<int64_t> want;  // want[r - 1]
  };
  const Case cases[] = {
      {{3, 0, 7}, {0, 0, 0, 2, 2, 2, 2, 2, 2, 2}},
      {{0, 5, 0, 5}, {1, 1, 1, 1, 1, 3, 3, 3, 3, 3}},
      {{1}, {0}},
  };
  for (const auto& c : cases) {
    const int64_t total = static_cast<int64_t>(c.want.size());
    for (int64_t r = 1; r <= total; ++r) {
      ScriptedRandom rnd;
      rnd.PushInt(r - 1);
      EXPECT_EQ(getRandArrayKey(rnd, "K", c.weights, total), c.want[r - 1])
          << "r " << r;
      EXPECT_THAT(rnd.calls(), ElementsAre("Intn K " + std::to_string(total)));
    }
  }
}

// Long lists (whole strips) against the plain walk, for every r: zero
// weights at block edges, a list ending in zeros, a single heavy stop. The
// binary search over the running sums the loader derives must draw and pick
// the same.
TEST(GetRandArrayKey, LongListsMatchThePlainWalkForEveryR) {
  std::vector<std::vector<int64_t>> lists = {
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 5},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0},
      std::vector<int64_t>(60, 1),
      std::vector<int64_t>(59, 3),
  };
  std::mt19937_64 gen(5);
  std::vector<int64_t> random(37);
  for (auto& w : random) w = static_cast<int64_t>(gen() % 4);
  lists.push_back(random);
  for (const auto& w : lists) {
    int64_t total = 0;
    for (int64_t x : w) total += x;
    config::ReelInfo reels;
    reels.ReelWeight = {w};
    config::updateReelWeight(reels);
    const std::vector<int64_t>& sums = reels.ReelCumWeight.at(0);
    ASSERT_EQ(sums.size(), w.size());
    ASSERT_EQ(sums.back(), total);
    for (int64_t r = 1; r <= total; ++r) {
      int64_t want = -1, left = r;
      while (left > 0) left -= w[++want];
      ScriptedRandom walk, search;
      walk.PushInt(r - 1);
      search.PushInt(r - 1);
      ASSERT_EQ(getRandArrayKey(walk, "K", w, total), want) << "r " << r;
      ASSERT_EQ(getRandCumulativeKey(search, "K", sums), want) << "r " << r;
      ASSERT_EQ(search.calls(), walk.calls());
      // Lists of one weight are also picked by one division.
      const int64_t equal = reels.ReelEqualWeight.at(0);
      if (equal == 0) continue;
      ScriptedRandom divide;
      divide.PushInt(r - 1);
      ASSERT_EQ(
          getRandEqualKey(divide, "K", static_cast<int64_t>(w.size()), equal),
          want)
          << "r " << r;
      ASSERT_EQ(divide.calls(), walk.calls());
    }
    const bool one_weight =
        std::all_of(w.begin(), w.end(), [&](int64_t x) { return x == w[0]; });
    EXPECT_EQ(reels.ReelEqualWeight.at(0), one_weight ? w[0] : 0);
  }
}

// Lists the binary search cannot serve get no running sums, so the grid
// falls back to the walk with its checks and messages.
TEST(GetRandArrayKey, NoRunningSumsForListsThatCannotBeSearched) {
  config::ReelInfo reels;
  reels.ReelWeight = {{2, -1, 3},
                      {0, 0},
                      {},
                      {std::numeric_limits<int64_t>::max(), 1},
                      {0, 4, 0}};
  config::updateReelWeight(reels);
  ASSERT_EQ(reels.ReelCumWeight.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_THAT(reels.ReelCumWeight[i], IsEmpty());
  EXPECT_THAT(reels.ReelCumWeight[4], ElementsAre(0, 4, 4));
  EXPECT_THAT(reels.ReelEqualWeight, ElementsAre(0, 0, 0, 0, 0));
}

TEST(GetRandArrayKey, ReportsNoPickInsteadOfReadingPastTheList) {
  ScriptedRandom rnd;
  EXPECT_EQ(getRandArrayKey(rnd, "K", std::vector<int64_t>{}, 0), -1);
  EXPECT_EQ(getRandArrayKey(rnd, "K", std::vector<int64_t>{5}, -3), -1);
  EXPECT_TRUE(rnd.calls().empty()) << "no draw without a positive total";
  rnd.PushInt(9);  // r = 10, but the weights only reach 4
  EXPECT_EQ(getRandArrayKey(rnd, "K", std::vector<int64_t>{1, 3}, 10), -1);
}

TEST(RandRow, EntryKWeightsKPlusTwoRows) {
  const std::vector<std::pair<std::vector<int64_t>, int64_t>> cases = {
      {{0, 1}, 3}, {{1}, 2}, {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 10}};
  for (const auto& [weights, rows] : cases) {
    config::ReelInfo r = MakeReels({{1}}, weights);
    ScriptedRandom rnd;
    EXPECT_EQ(randRow(rnd, r), rows);
    EXPECT_THAT(rnd.keys(), ElementsAre("ReelAxisRows"));
  }
}

TEST(ReelAxisColKey, NamesColumnsFromOne) {
  EXPECT_EQ(ReelAxisColKey(0), "ReelAxisCol1");
  EXPECT_EQ(ReelAxisColKey(5), "ReelAxisCol6");
}

// Strips 1..10 shifted per column, so every window is recognisable.
Strips Counting() {
  Strips s;
  for (int64_t x = 0; x < 6; ++x) {
    std::vector<int64_t> strip;
    for (int64_t i = 0; i < 10; ++i) strip.push_back((i + x) % 11 + 1);
    s.push_back(strip);
  }
  return s;
}

TEST(GetCard, BaseSpinDrawsRowsThenStopPerColumnAndWrapsTheWindow) {
  config::ReelInfo reels = MakeReels(Counting(), {1, 1, 1});  // 2, 3 or 4 rows
  ScriptedRandom rnd;
  const int64_t script[][2] = {{1, 9}, {0, 0}, {2, 8}, {1, 3}, {0, 9}, {2, 5}};
  for (const auto& [rowIdx, stop] : script) {
    rnd.PushInt(rowIdx);
    rnd.PushInt(stop);
  }
  json::Cards g = GetCard(rnd, reels, false, 0, 0);
  std::vector<std::string> want;
  for (int x = 1; x <= 6; ++x) {
    want.push_back("Intn ReelAxisRows 3");
    want.push_back("Intn ReelAxisCol" + std::to_string(x) + " 10");
  }
  EXPECT_EQ(rnd.calls(), want);
  // Column 0: 3 rows from stop 9 of a length-10 strip -> indexes 9, 0, 1.
  EXPECT_EQ(Plain(g), (Strips{{10, 1, 2},
                              {2, 3},
                              {11, 1, 3, 4},
                              {7, 8, 9},
                              {3, 5},
                              {11, 1, 2, 3}}));
}

TEST(GetCard, EveryMarkerGetsAWildCodeInColumnOrderAfterTheStops) {
  Strips strips = engine_fixture::Uniform(13, 2, 3, 13, 5, 6);
  config::ReelInfo reels = MakeReels(strips, {0, 1}, {0, 0, 1});
  ScriptedRandom rnd;
  json::Cards g = GetCard(rnd, reels, false, 0, 0);
  EXPECT_EQ(Plain(g), (Strips{{15, 15, 15},
                              {2, 2, 2},
                              {3, 3, 3},
                              {15, 15, 15},
                              {5, 5, 5},
                              {6, 6, 6}}));
  std::vector<std::string> keys = rnd.keys();
  ASSERT_EQ(keys.size(), 12u + 6u);
  for (size_t i = 12; i < keys.size(); ++i) EXPECT_EQ(keys[i], "ReelAxisWild");
}

// Wild codes are drawn only for columns whose window the strip's marker
// counts say shows a marker. Every window of a strip with two markers,
// wrapped or not, up to the whole strip, must draw one code per marker
// shown, and draw exactly as a scan of every cell does.
TEST(GetCard, MarkerCountsFindTheMarkersOfEveryWindow) {
  const std::vector<int64_t> strip = {13, 2, 3, 4, 5, 13, 6};
  const config::ReelInfo counted =
      MakeReels(Strips(6, strip), {1, 1, 1, 1, 1, 1});  // 2 to 7 rows
  config::ReelInfo scanned = counted;
  scanned.ReelMarkersBefore.clear();
  for (int64_t rowIdx = 0; rowIdx < 6; ++rowIdx) {
    for (int64_t stop = 0; stop < 7; ++stop) {
      ScriptedRandom a;
      ScriptedRandom b;
      for (int x = 0; x < 6; ++x) {
        for (ScriptedRandom* r : {&a, &b}) {
          r->PushInt(rowIdx);
          r->PushInt(stop);
        }
      }
      const json::Cards cards = GetCard(a, counted, false, 0, 0);
      EXPECT_EQ(Plain(cards), Plain(GetCard(b, scanned, false, 0, 0)));
      EXPECT_EQ(a.calls(), b.calls());
      int64_t shown = 0;
      for (int64_t m = 0; m < rowIdx + 2; ++m) {
        shown += strip[static_cast<size_t>((stop + m) % 7)] == 13 ? 1 : 0;
      }
      const std::vector<std::string> keys = a.keys();
      EXPECT_EQ(std::count(keys.begin(), keys.end(), "ReelAxisWild"), 6 * shown)
          << "rows " << rowIdx + 2 << " stop " << stop;
    }
  }
}

// Sticky-wild mode fixture: 3 rows per column, the scatter on column 1's
// strip, probabilities 0 and 1 picked by index for scatter count 4.
config::ReelInfo StickyReels() {
  config::ReelInfo r =
      MakeReels(engine_fixture::Uniform(1, 12, 3, 4, 5, 6), {0, 1}, {0, 0, 1});
  r.StickyWildHit = {{4, {0.0, 1.0}}};
  r.StickyWildHitWeight = {{4, {1, 1}}};
  config::updateReelWeight(r);
  return r;
}

TEST(GetCard, StickyModeDrawsOneProbabilityAndOneFloatPerInnerCell) {
  config::ReelInfo reels = StickyReels();
  ScriptedRandom rnd;
  for (int i = 0; i < 12; ++i) rnd.PushInt(0);  // rows (3) and stops
  // Inner columns 1..4 pick p = 1, 0, 0, 1.
  for (int64_t pick : {1, 0, 0, 1}) rnd.PushInt(pick);
  rnd.SetDefaultFloat(0.999999);
  json::Cards g = GetCard(rnd, reels, true, 1, 4);

  std::vector<std::string> want;
  for (int x = 1; x <= 4; ++x) {
    want.push_back("Intn ReelAxisWildSpawn 2");
    for (int y = 0; y < 3; ++y) want.push_back("Float64 ReelAxisWildSpawn");
  }
  for (int i = 0; i < 6; ++i) want.push_back("Intn ReelAxisWild 1");
  std::vector<std::string> calls(rnd.calls().begin() + 12, rnd.calls().end());
  EXPECT_EQ(calls, want);
  // p = 1 turns every cell wild (the scatter included); p = 0 none, even
  // against a draw of 0; columns 0 and 5 are never touched.
  EXPECT_EQ(Plain(g), (Strips{{1, 1, 1},
                              {15, 15, 15},
                              {3, 3, 3},
                              {4, 4, 4},
                              {15, 15, 15},
                              {6, 6, 6}}));

  ScriptedRandom zero;
  for (int i = 0; i < 12; ++i) zero.PushInt(0);
  // Probability 0 against draws of exactly 0: strictly greater is required.
  json::Cards none = GetCard(zero, reels, true, 1, 4);
  EXPECT_EQ(Plain(none), Plain(GetCard(zero, reels, false, 0, 0)));
}

TEST(GetCard, StickyModeWithoutAnEntryForTheScatterCountSpawnsNothing) {
  config::ReelInfo reels = StickyReels();
  ScriptedRandom rnd;
  json::Cards g = GetCard(rnd, reels, true, 1, 5);
  EXPECT_EQ(rnd.calls().size(), 12u);
  EXPECT_EQ(Plain(g), (Strips{{1, 1, 1},
                              {12, 12, 12},
                              {3, 3, 3},
                              {4, 4, 4},
                              {5, 5, 5},
                              {6, 6, 6}}));
}

// Raining-wild fixture: 3 rows per column (12 inner cells), wild counts 0,
// 3 and 12 picked by index.
config::ReelInfo RainReels() {
  config::ReelInfo r =
      MakeReels(engine_fixture::Uniform(1, 12, 3, 4, 5, 6), {0, 1}, {0, 0, 1});
  r.RainingWildHit = {0, 3, 12};
  r.RainingWildWeight = {1, 1, 1};
  config::updateReelWeight(r);
  return r;
}

std::vector<std::string> AfterStops(const ScriptedRandom& rnd) {
  return std::vector<std::string>(rnd.calls().begin() + 12, rnd.calls().end());
}

TEST(GetCard, RainingModeCountZeroMakesOnlyTheCountDraw) {
  ScriptedRandom rnd;
  for (int i = 0; i < 12; ++i) rnd.PushInt(0);
  rnd.PushInt(0);
  json::Cards g = GetCard(rnd, RainReels(), true, 2, 0);
  EXPECT_THAT(AfterStops(rnd), ElementsAre("Intn ReelAxisWildSpawn 3"));
  EXPECT_EQ(Plain(g), Plain(engine_fixture::Grid({{1, 1, 1},
                                                  {12, 12, 12},
                                                  {3, 3, 3},
                                                  {4, 4, 4},
                                                  {5, 5, 5},
                                                  {6, 6, 6}})));
}

TEST(GetCard, RainingWildsLandOnDistinctInnerCellsNumberedColumnByColumn) {
  ScriptedRandom rnd;
  for (int i = 0; i < 12; ++i) rnd.PushInt(0);
  rnd.PushInt(1);   // 3 wilds
  rnd.PushInt(40);  // r 41 of 120 -> cell 4: column 2, row 1
  rnd.PushInt(40);  // r 41 of 110: cell 4 is taken -> cell 5: column 2, row 2
  rnd.PushInt(0);   // r 1 of 100 -> cell 0: column 1, row 0 (a scatter)
  json::Cards g = GetCard(rnd, RainReels(), true, 0, 0);
  EXPECT_THAT(
      AfterStops(rnd),
      ElementsAre("Intn ReelAxisWildSpawn 3", "Intn ReelAxisWildSpawn 120",
                  "Intn ReelAxisWildSpawn 110", "Intn ReelAxisWildSpawn 100",
                  "Intn ReelAxisWild 1", "Intn ReelAxisWild 1",
                  "Intn ReelAxisWild 1"));
  EXPECT_EQ(Plain(g), (Strips{{1, 1, 1},
                              {15, 12, 12},
                              {3, 15, 15},
                              {4, 4, 4},
                              {5, 5, 5},
                              {6, 6, 6}}));
}

TEST(GetCard, RainingCountOfAllInnerCellsFillsThemAndSparesTheOuterColumns) {
  ScriptedRandom rnd;
  for (int i = 0; i < 12; ++i) rnd.PushInt(0);
  rnd.PushInt(2);  // 12 wilds; every later cell pick draws 0
  json::Cards g = GetCard(rnd, RainReels(), true, 2, 0);
  std::vector<std::string> calls = AfterStops(rnd);
  ASSERT_EQ(calls.size(), 1u + 12u + 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(calls[1 + i],
              "Intn ReelAxisWildSpawn " + std::to_string(120 - 10 * i));
  }
  EXPECT_EQ(Plain(g), (Strips{{1, 1, 1},
                              {15, 15, 15},
                              {15, 15, 15},
                              {15, 15, 15},
                              {15, 15, 15},
                              {6, 6, 6}}));
}

}  // namespace
}  // namespace helper
