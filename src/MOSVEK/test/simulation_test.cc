#include "src/MOSVEK/test/simulation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "src/MOSVEK/method/helper/engine_fixture.h"
#include "tests/fixtures/scripted_random.h"

namespace test {
namespace {

using engine_fixture::MakeReels;
using testing::ElementsAre;
using testing::MatchesRegex;

// With every draw 0 each grid is the first three codes of every strip:
//   1 1 1 12 3 4
//   12 12 12 2 3 4
//   1 1 1 2 3 4
// A base spin pays symbol 1 over three columns (8 ways x 3 / 20 = 1.2),
// shows four scatters (trigger, scatter pay 7) and wins 10 raining free
// spins (scatterRain[4]) or 8 sticky ones (scatterSticky[4]).
class SimulationTest : public testing::Test {
 protected:
  void SetUp() override {
    config::ReelInfo normal = MakeReels(
        {{1, 12, 1}, {1, 12, 1}, {1, 12, 1}, {12, 2, 2}, {3, 3, 3}, {4, 4, 4}});
    engine_fixture::Install(normal);
    for (auto& rc : config::ReelConfigs) {
      // Two raining wilds per free spin, on the first two inner cells.
      rc->FreeRain.RainingWildHit = {2};
      rc->FreeRain.RainingWildWeight = {1};
      // Every inner cell turns wild in sticky free spins.
      rc->FreeSticky.StickyWildHit = {{4, {1.0}}};
      rc->FreeSticky.StickyWildHitWeight = {{4, {1}}};
      config::updateReelWeight(rc->FreeRain);
      config::updateReelWeight(rc->FreeSticky);
    }
  }

  std::vector<std::string> Run(const RunParams& p,
                               std::string* stdoutText = nullptr) {
    testing_fixtures::ScriptedRandom rnd;
    std::ostringstream out;
    std::vector<std::string> lines;
    RunAndReport(rnd, p, out,
                 [&](const std::string& l) { lines.push_back(l); });
    if (stdoutText) *stdoutText = out.str();
    return lines;
  }
};

TEST_F(SimulationTest, RainingReportListsEveryFigureInOrder) {
  std::string out;
  std::vector<std::string> lines = Run({3, 2, 0, 1.0}, &out);
  // Free spins: column 1 becomes 13 13 1; symbol 1 then has 8 ways through
  // one wild (x2) and 4 without: (8 x 2 + 4) x 3 / 20 = 3 per free spin.
  EXPECT_EQ(out, "RTP: 3820 freeRtp 3000\n");
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.end() - 1),
              ElementsAre("启动大体随机模式", "模拟次数:  3", "普通:  3.6",
                          "普通(RTP): 120.0000%", "Scatter:  21",
                          "普通+Scatter(RTP): 820.0000%", "Free [4]: 90",
                          "Free(RTP) [4]: 3000.0000%", "总(RTP): 3820.0000%",
                          "Scatter 次数:  3", "失败次数:  0", "失败率: 0.0000%",
                          "免费游戏次数:  30", "scatter数量分解:  map[4:3]",
                          "raining wild 数量分解:  map[2:30]",
                          "raining wild 倍数分解:  map[13:60]", "计算次数:  3",
                          "投注总额:  3"));
  EXPECT_THAT(lines.back(), MatchesRegex("用时: [0-9]+秒"));
  EXPECT_EQ(RTP.load(), 3820);
}

TEST_F(SimulationTest, StickyReportCountsTheWildsOfEachSeriesLastFreeSpin) {
  std::vector<std::string> lines = Run({2, 1, 0, 1.0});
  // Eight free spins of all-wild inner columns: each series adds the last
  // grid's 3 wilds per inner column, not the 24 seen over the series.
  EXPECT_THAT(lines,
              testing::Contains(
                  "sticky wild 分解:  "
                  "map[1:map[13:6] 2:map[13:6] 3:map[13:6] 4:map[13:6]]"));
  EXPECT_THAT(lines, testing::Contains("免费游戏次数:  16"));
  EXPECT_THAT(lines,
              testing::Not(testing::Contains(testing::HasSubstr("raining"))));
}

TEST_F(SimulationTest, LosingSpinsAreThoseWithoutLineWinOrSeries) {
  // Symbol 1 moved off column 2: no line win, but the trigger still counts
  // the spin as no loss.
  config::ReelConfigs[0]->Normal.Reel[2] = {5, 12, 5};
  EXPECT_THAT(Run({4, 2, 0, 1.0}), testing::Contains("失败次数:  0"));
  // Without the scatter on column 3 nothing is won at all.
  config::ReelConfigs[0]->Normal.Reel[3] = {2, 2, 2};
  std::vector<std::string> lines = Run({4, 2, 0, 1.0});
  EXPECT_THAT(lines, testing::Contains("失败次数:  4"));
  EXPECT_THAT(lines, testing::Contains("失败率: 100.0000%"));
  EXPECT_THAT(lines, testing::Contains("scatter数量分解:  map[]"));
}

TEST_F(SimulationTest, BoughtVariantPlaysATenthOfTheSpinsAtBetHundred) {
  std::string out;
  std::vector<std::string> lines = Run({25, 2, 2, 1.0}, &out);
  // The trigger images pay nothing; their scatter pay (7) and the free
  // spins (10 x 3) are paid at bet 100.
  EXPECT_THAT(lines, testing::Contains("模拟次数:  2"));
  EXPECT_THAT(lines, testing::Contains("投注总额:  200"));
  EXPECT_THAT(lines, testing::Contains("普通:  0"));
  EXPECT_EQ(out, "RTP: 3700 freeRtp 3000\n");
}

TEST_F(SimulationTest, CountZeroReportsNotANumberWithoutFailing) {
  std::string out;
  std::vector<std::string> lines = Run({0, 2, 0, 1.0}, &out);
  EXPECT_EQ(out, "RTP: NaN freeRtp NaN\n");
  EXPECT_THAT(lines, testing::Contains("普通(RTP): NaN%"));
  EXPECT_THAT(lines, testing::Contains("失败率: NaN%"));
  EXPECT_THAT(lines, testing::Contains("raining wild 数量分解:  map[]"));
  EXPECT_TRUE(std::isnan(RTP.load()));
}

}  // namespace
}  // namespace test
