#include "src/MOSVEK/test/simulation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/slots/random/rand_item.h"
#include "src/MOSVEK/config/config_test_fixture.h"
#include "src/MOSVEK/engine/referee/engine_fixture.h"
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

// Every draw from seeded streams (keyed draws, helper stream, arranging
// draws), so that a run plays the same spins wherever it runs.
class SeededDraws final : public slots::random::IRandom {
 public:
  explicit SeededDraws(uint64_t seed)
      : main_(seed), pro_(seed ^ 0x5bd1e995u), order_(seed ^ 0xc2b2ae3du) {}
  int64_t Intn(int64_t n, std::string_view /*key*/) override {
    return static_cast<int64_t>(main_.Below(static_cast<uint64_t>(n)));
  }
  double Float64(std::string_view /*key*/) override { return main_.Unit(); }
  int64_t ProIntn(int64_t n) override {
    return static_cast<int64_t>(pro_.Below(static_cast<uint64_t>(n)));
  }
  uint64_t OrderDraw(uint64_t n) override { return order_.Below(n); }
  void PermColumns(int64_t n, std::vector<int64_t>& out) override {
    out.resize(static_cast<size_t>(n));
    std::iota(out.begin(), out.end(), 0);
    for (size_t i = out.size(); i > 1; --i) {
      std::swap(out[i - 1], out[order_.Below(i)]);
    }
  }

 private:
  slots::random::Xoshiro256 main_;
  slots::random::Xoshiro256 pro_;
  slots::random::Xoshiro256 order_;
};

// Loads the configuration tests' model (two reel configurations, the second
// with half the base hit rate; wild multipliers 2, 3 and 5; spawn tables for
// both free-spin modes; bought scatter weights) with a pay table that also
// pays symbols 4 to 7, so that base spins win too.
void LoadFixtureModel() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("simulation_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::pair<const char*, std::string> files[] = {
      {config::kGameConfFile, config::fixture::GameConf()},
      {config::kOddConfFile,
       R"({"baseBet":20,"odds":{"1":{"3":5,"4":10,"5":20,"6":40},)"
       R"("4":{"3":2,"4":4,"5":8},"5":{"3":2,"4":4,"5":8,"6":16},)"
       R"("6":{"3":2,"4":5,"5":10,"6":20},"7":{"3":1,"4":2},)"
       R"("12":{"3":2,"4":5}}})"},
      {config::kReelConfigFiles[0], config::fixture::Rtp100()},
      {config::kReelConfigFiles[1], config::fixture::RtpBuyFree()}};
  for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
  const utils::Status loaded = config::InitFromDir(dir.string());
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
}

// The standard-output line and the report lines (all but the time taken)
// of a run from seed 20261218.
std::string SeededReport(const RunParams& p) {
  SeededDraws draws(20261218);
  std::ostringstream out;
  RunAndReport(draws, p, out, [&](const std::string& line) {
    if (line.rfind("用时:", 0) != 0) out << line << '\n';
  });
  return out.str();
}

// Seeded runs of every kind in both modes, 4,000 base spins at return factor
// 0.95 (400 triggers in the bought run): every figure of the report, as the
// run gave them when it still played the helper engine's image builders.
// The same draws must give the same spins and totals, to the last digit.
TEST(SimulationFiguresTest, SeededRunsOfEveryKindAndModeGiveTheirFigures) {
  LoadFixtureModel();
  if (HasFatalFailure()) return;
  struct Case {
    RunKind kind;
    int64_t mode;
    const char* report;
  };
  const Case cases[] = {
      {kBaseAtOne, config::kStickyMode,
       "启动大体随机模式\n"
       "RTP: 215507.697500003 freeRtp 215375.3162499996\n"
       "模拟次数:  4000\n"
       "普通:  141.25\n"
       "普通(RTP): 3.5312%\n"
       "Scatter:  5154\n"
       "普通+Scatter(RTP): 132.3812%\n"
       "Free [3]: 776515.95\n"
       "Free(RTP) [3]: 19412.8988%\n"
       "Free [4]: 3744166.450000032\n"
       "Free(RTP) [4]: 93604.1613%\n"
       "Free [5]: 3695137.70000001\n"
       "Free(RTP) [5]: 92378.4425%\n"
       "Free [6]: 399192.55\n"
       "Free(RTP) [6]: 9979.8137%\n"
       "总(RTP): 215507.6975%\n"
       "Scatter 次数:  1899\n"
       "失败次数:  1817\n"
       "失败率: 45.4250%\n"
       "免费游戏次数:  17134\n"
       "scatter数量分解:  map[3:1132 4:578 5:179 6:10]\n"
       "sticky wild 分解:  map[0:map[13:2289 14:1270 15:888] 1:map[13:1937 "
       "14:1142 15:785] 2:map[13:1992 14:1142 15:819] 3:map[13:1943 14:1130 "
       "15:787] 4:map[13:1930 14:1178 15:754]]\n"
       "计算次数:  4000\n"
       "投注总额:  4000\n"},
      {kBaseAtOne, config::kRainingMode,
       "启动大体随机模式\n"
       "RTP: 2990.69375 freeRtp 2859.375000000019\n"
       "模拟次数:  4000\n"
       "普通:  131.75\n"
       "普通(RTP): 3.2938%\n"
       "Scatter:  5121\n"
       "普通+Scatter(RTP): 131.3187%\n"
       "Free [3]: 62350\n"
       "Free(RTP) [3]: 1558.7500%\n"
       "Free [4]: 38616.8\n"
       "Free(RTP) [4]: 965.4200%\n"
       "Free [5]: 10959\n"
       "Free(RTP) [5]: 273.9750%\n"
       "Free [6]: 2449.2\n"
       "Free(RTP) [6]: 61.2300%\n"
       "总(RTP): 2990.6938%\n"
       "Scatter 次数:  1834\n"
       "失败次数:  1900\n"
       "失败率: 47.5000%\n"
       "免费游戏次数:  18458\n"
       "scatter数量分解:  map[3:1063 4:599 5:150 6:22]\n"
       "raining wild 数量分解:  map[0:5327 1:3843 2:3196 3:2396 4:2190 "
       "5:1506]\n"
       "raining wild 倍数分解:  map[13:16774 14:10227 15:6712]\n"
       "计算次数:  4000\n"
       "投注总额:  4000\n"},
      {kBaseAtOneAndAQuarter, config::kStickyMode,
       "启动大体随机模式\n"
       "RTP: 165251.59875 freeRtp 165136.98875\n"
       "模拟次数:  4000\n"
       "普通:  75.4\n"
       "普通(RTP): 1.5080%\n"
       "Scatter:  4509\n"
       "普通+Scatter(RTP): 91.6880%\n"
       "Free [3]: 721150.4\n"
       "Free(RTP) [3]: 14423.0080%\n"
       "Free [4]: 2814761.350000014\n"
       "Free(RTP) [4]: 56295.2270%\n"
       "Free [5]: 2471649.200000002\n"
       "Free(RTP) [5]: 49432.9840%\n"
       "Free [6]: 597918.6\n"
       "Free(RTP) [6]: 11958.3720%\n"
       "总(RTP): 132201.2790%\n"
       "Scatter 次数:  1688\n"
       "失败次数:  2159\n"
       "失败率: 53.9750%\n"
       "免费游戏次数:  14937\n"
       "scatter数量分解:  map[3:1107 4:459 5:113 6:9]\n"
       "sticky wild 分解:  map[0:map[13:1943 14:1163 15:811] 1:map[13:1605 "
       "14:1016 15:678] 2:map[13:1614 14:982 15:687] 3:map[13:1618 14:971 "
       "15:630] 4:map[13:1659 14:1012 15:685]]\n"
       "计算次数:  4000\n"
       "投注总额:  5000\n"},
      {kBaseAtOneAndAQuarter, config::kRainingMode,
       "启动大体随机模式\n"
       "RTP: 2828.90125 freeRtp 2712.19875\n"
       "模拟次数:  4000\n"
       "普通:  71.1\n"
       "普通(RTP): 1.4220%\n"
       "Scatter:  4597\n"
       "普通+Scatter(RTP): 93.3620%\n"
       "Free [3]: 65405.25\n"
       "Free(RTP) [3]: 1308.1050%\n"
       "Free [4]: 32500.1\n"
       "Free(RTP) [4]: 650.0020%\n"
       "Free [5]: 10174.75\n"
       "Free(RTP) [5]: 203.4950%\n"
       "Free [6]: 407.85\n"
       "Free(RTP) [6]: 8.1570%\n"
       "总(RTP): 2263.1210%\n"
       "Scatter 次数:  1699\n"
       "失败次数:  2156\n"
       "失败率: 53.9000%\n"
       "免费游戏次数:  16724\n"
       "scatter数量分解:  map[3:1106 4:477 5:111 6:5]\n"
       "raining wild 数量分解:  map[0:4956 1:3351 2:2883 3:2116 4:1915 "
       "5:1503]\n"
       "raining wild 倍数分解:  map[13:15351 14:9093 15:6196]\n"
       "计算次数:  4000\n"
       "投注总额:  5000\n"},
      {kBought, config::kStickyMode,
       "启动大体随机模式\n"
       "RTP: 357823.625 freeRtp 357549.625\n"
       "模拟次数:  400\n"
       "普通:  0\n"
       "普通(RTP): 0.0000%\n"
       "Scatter:  1096\n"
       "普通+Scatter(RTP): 2.7400%\n"
       "Free [3]: 127189.9\n"
       "Free(RTP) [3]: 317.9747%\n"
       "Free [4]: 667908.5\n"
       "Free(RTP) [4]: 1669.7713%\n"
       "Free [5]: 635100.1\n"
       "Free(RTP) [5]: 1587.7503%\n"
       "总(RTP): 3578.2362%\n"
       "Scatter 次数:  400\n"
       "失败次数:  0\n"
       "失败率: 0.0000%\n"
       "免费游戏次数:  3584\n"
       "scatter数量分解:  map[3:243 4:122 5:35]\n"
       "sticky wild 分解:  map[0:map[13:465 14:298 15:201] 1:map[13:436 14:232 "
       "15:163] 2:map[13:428 14:262 15:149] 3:map[13:392 14:235 15:161] "
       "4:map[13:418 14:243 15:170]]\n"
       "计算次数:  400\n"
       "投注总额:  40000\n"},
      {kBought, config::kRainingMode,
       "启动大体随机模式\n"
       "RTP: 5709.2125 freeRtp 5447.2125\n"
       "模拟次数:  400\n"
       "普通:  0\n"
       "普通(RTP): 0.0000%\n"
       "Scatter:  1048\n"
       "普通+Scatter(RTP): 2.6200%\n"
       "Free [3]: 11654.9\n"
       "Free(RTP) [3]: 29.1372%\n"
       "Free [4]: 6839.1\n"
       "Free(RTP) [4]: 17.0978%\n"
       "Free [5]: 3294.85\n"
       "Free(RTP) [5]: 8.2371%\n"
       "总(RTP): 57.0921%\n"
       "Scatter 次数:  400\n"
       "失败次数:  0\n"
       "失败率: 0.0000%\n"
       "免费游戏次数:  3984\n"
       "scatter数量分解:  map[3:249 4:110 5:41]\n"
       "raining wild 数量分解:  map[0:1136 1:813 2:706 3:527 4:473 5:329]\n"
       "raining wild 倍数分解:  map[13:3712 14:2180 15:1451]\n"
       "计算次数:  400\n"
       "投注总额:  40000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeededReport({4000, c.mode, c.kind, 0.95}), c.report)
        << "run kind " << c.kind << ", mode " << c.mode;
  }
}

}  // namespace
}  // namespace test
