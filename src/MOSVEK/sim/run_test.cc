#include "src/MOSVEK/sim/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/game/rtp/rtp.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/sim/exact.h"
#include "src/MOSVEK/sim/par.h"
#include "src/MOSVEK/sim/plot_script.h"
#include "src/MOSVEK/sim/report.h"
#include "tests/game_maths.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

void LoadMaths(const game_maths::Maths& m) {
  fs::path dir = fs::temp_directory_path() /
                 ("sim_run_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  game_maths::WriteFiles(m, dir.string());
  const utils::Status loaded = config::InitFromDir(dir.string());
  EXPECT_TRUE(loaded.ok()) << loaded.message();
  fs::remove_all(dir);
  ASSERT_TRUE(config::EngineReady());
}

void LoadShipped() {
  const std::string here = __FILE__;
  const utils::Status loaded = config::InitFromDir(
      here.substr(0, here.rfind("src/MOSVEK/sim/")) + "config/mosvek");
  ASSERT_TRUE(loaded.ok()) << loaded.message();
}

// The JSON of a run without its timing, which is the one figure that may
// differ between equal runs.
std::string Figures(const RunSpec& spec, RunResult r) {
  r.seconds = 0;
  return JsonReport({spec.seed, 1, spec.buys}, r);
}

TEST(RunTest, EveryStakeWinningTheSameReportsItExactly) {
  // Every spin wins 2 x bet; no scatters, so no series.
  LoadMaths(game_maths::Paying());
  // Three chunks, the last one partial, over two threads.
  RunSpec spec{.seed = 9, .spins = 2 * kChunkSpins + 7, .threads = 2};
  const RunResult r = sim::Run(spec, {});
  const Tally& t = r.total;
  EXPECT_EQ(t.stakes.n, spec.spins);
  EXPECT_EQ(t.stakes.Mean(), 2);
  EXPECT_EQ(t.stakes.Stdev(), 0);
  EXPECT_EQ(t.stakes.maxWin, 2);
  EXPECT_EQ(t.stakes.maxWinCount, spec.spins);
  EXPECT_EQ(t.hits, spec.spins);
  EXPECT_EQ(t.triggers, 0);
  EXPECT_EQ(t.buckets[BucketOf(2)], spec.spins);
  const std::string json = Figures(spec, r);
  for (const char* want :
       {"\"spins\":20007,", "\"rtp\":2,", "\"rtp_ci99\":[2,2]", "\"stdev\":0,",
        "\"vi\":{\"90\":0,\"95\":0,\"99\":0}", "\"hit_rate\":1,",
        "\"free_trigger_rate\":0,", "\"rtp_base\":2,", "\"rtp_free\":0,",
        "\"max_win\":2,", "\"max_win_count\":20007,",
        "\"per_symbol\":{\"1\":2}", "{\"from\":2,\"to\":5,\"count\":20007}",
        "{\"from\":1000,\"to\":null,\"count\":0}"}) {
    EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
  }
  EXPECT_EQ(json.find("\"buy\""), std::string::npos);
}

// Every base spin pays 2 x bet and triggers (six scatters), every free spin
// pays 2 and a series has five: 12 x bet a round without a cap.
game_maths::Maths CappedMaths(double maxWin) {
  game_maths::Maths m = game_maths::Paying();
  m.maxWin = maxWin;
  m.rainSpins = 5;
  m.stickySpins = 5;
  m.configs[0].normal.reel = game_maths::Columns({1, 1, 1, 12, 12, 12});
  m.configs[1].normal.reel = m.configs[0].normal.reel;
  return m;
}

TEST(RunTest, TheWinCapCutsEveryRoundThatReachesIt) {
  const struct {
    double cap;
    double round;  // what every round pays
    int64_t series;
    double cut;  // cut from each round's capping spin
  } cases[] = {
      // The first free spin takes the round from 2 to 4: cut to 1, series
      // over after one spin.
      {3, 3, 1, 1},
      // The base spin alone reaches it: no series is started.
      {1.5, 1.5, 0, 0.5},
      // Exactly reached on the third free spin: nothing cut, series over.
      {8, 8, 1, 0},
  };
  for (const auto& c : cases) {
    LoadMaths(CappedMaths(c.cap));
    RunSpec spec{.seed = 5, .spins = 300, .buys = 20, .threads = 1};
    const RunResult r = sim::Run(spec, {});
    const Tally& t = r.total;
    // The report says the same, the series by their trigger's six scatters.
    const std::string json = Figures(spec, r);
    EXPECT_NE(json.find("\"capped\":{\"rounds\":300,\"share\":1,"),
              std::string::npos)
        << json;
    if (c.series > 0) {
      EXPECT_NE(json.find("\"by_scatter\":[{\"scatters\":6,\"triggers\":300,"),
                std::string::npos)
          << json;
    }
    EXPECT_EQ(t.stakes.Mean(), c.round) << c.cap;
    EXPECT_EQ(t.stakes.maxWin, c.round) << c.cap;
    EXPECT_EQ(t.capped.rounds, spec.spins) << c.cap;
    EXPECT_NEAR(t.capped.cut, c.cut * spec.spins, 1e-9) << c.cap;
    EXPECT_EQ(t.triggers, c.series * spec.spins) << c.cap;
    // A bought series (its trigger pays nothing) stops at the cap too.
    for (const BuyTally& b : t.buy) {
      EXPECT_EQ(b.wins.maxWin, c.cap) << c.cap;
      EXPECT_EQ(b.capped.rounds, spec.buys) << c.cap;
    }
  }
  // Without a cap the rounds pay in full and none is counted as capped.
  LoadMaths(CappedMaths(0));
  const Tally t = sim::Run({.seed = 5, .spins = 300, .threads = 1}, {}).total;
  EXPECT_EQ(t.stakes.Mean(), 12);
  EXPECT_EQ(t.capped.rounds, 0);
}

TEST(RunTest, ParSheetShowsTheSeriesWonInEachMode) {
  // Every base spin pays 2 and triggers with six scatters; a sticky series
  // is three free spins of 2, a raining one five: a round pays 8 with its
  // series in sticky mode and 12 in raining mode.
  game_maths::Maths m = CappedMaths(0);
  m.stickySpins = 3;
  LoadMaths(m);
  const config::Maths maths = config::LoadedMaths();
  const ExactBase exact = ComputeExactBase(maths, rtp::defaultRtp);
  ASSERT_EQ(exact.error, "");
  const config::ExpectedRtp recorded{.digest = "d",
                                     .rtp = 0.9601,
                                     .low = 0.9596,
                                     .high = 0.9606,
                                     .spins = 1900000000,
                                     .seed = 99,
                                     .choose = "raining"};
  const struct {
    Choose choose;
    const char* name;
    // Base spins with every series in sticky mode, and in raining mode.
    int64_t sticky, raining;
  } cases[] = {
      {Choose::kRaining, "raining", 200, 300},
      {Choose::kSticky, "sticky", 300, 200},
      // The run's own stakes alternate, so both modes are played apart.
      {Choose::kAlternate, "alternate", 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunSpec spec{.seed = 4,
                       .spins = 300,
                       .buys = 10,
                       .threads = 2,
                       .choose = c.choose,
                       .modeSpins = 200};
    const RunResult r = sim::Run(spec, {});
    // The run's own figures are not mixed with those played apart.
    EXPECT_EQ(r.total.stakes.n, spec.spins);
    EXPECT_EQ(AllSpins(spec), c.choose == Choose::kAlternate ? 700 : 500);
    const ParInput in{maths, "d",    "maths", exact, {spec.seed, 2, spec.buys},
                      r,     c.name, recorded};
    const std::string md = ParMarkdown(in);
    const std::string json = ParJson(in);
    for (const std::string& want : std::vector<std::string>{
             "| **Live path, recorded** (`expected_rtp.json`: series in "
             "raining mode, 1900000000 base spins, seed 99) | **96.0100 %** "
             "| 95.9600 % – 96.0600 % |",
             "| Free series won, sticky (per base spin) | 600.0000 % | "
             "600.0000 % – 600.0000 % | simulated, " +
                 std::to_string(c.sticky) + " base spins |",
             "| Free series won, raining (per base spin) | 1000.0000 % | "
             "1000.0000 % – 1000.0000 % | simulated, " +
                 std::to_string(c.raining) + " base spins |",
             "| won, sticky | 6 | " + std::to_string(c.sticky) +
                 " | 1 in 1.0 | 6.000 | 6.000 – 6.000 | 600.0000 % |",
             "| won, raining | 6 | " + std::to_string(c.raining) +
                 " | 1 in 1.0 | 10.000 | 10.000 – 10.000 | 1000.0000 % |",
             "| sticky | " + std::to_string(c.sticky) + " | " +
                 std::to_string(c.sticky) + " | 1 in 1.0 | 3.00 | 3 | 6.000 |",
         }) {
      EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
    }
    for (const std::string& want : std::vector<std::string>{
             "\"live_path\":{\"choose\":\"raining\",\"recorded\":{\"rtp\":0."
             "9601,",
             "\"won_series\":{\"sticky\":{\"spins\":" +
                 std::to_string(c.sticky) + ",\"apart\":" +
                 (c.choose == Choose::kSticky ? "false" : "true") +
                 ",\"series\":" + std::to_string(c.sticky) + ",",
             "\"raining\":{\"spins\":" + std::to_string(c.raining) +
                 ",\"apart\":" +
                 (c.choose == Choose::kRaining ? "false" : "true") +
                 ",\"series\":" + std::to_string(c.raining) + ",",
             "\"total_rtp\":8,\"total_rtp_ci99\":[8,8]",
             "\"total_rtp\":12,\"total_rtp_ci99\":[12,12]",
         }) {
      EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
    }
  }
}

TEST(RunTest, PlotsAreDrawnFromTheJsonReport) {
  const std::string python = PlotPython();
  if (std::system(
          (python + " -c 'import matplotlib' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "python3-matplotlib is not installed";
  }
  LoadShipped();
  const fs::path dir = fs::temp_directory_path() /
                       ("sim_plot_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "plot.py") << kPlotScript;
  // Base spins with purchases, and purchases alone (no base spin to plot).
  for (const int64_t spins : {3 * kChunkSpins, int64_t{0}}) {
    SCOPED_TRACE(spins);
    RunSpec spec{.seed = 3, .spins = spins, .buys = 50, .threads = 2};
    std::ofstream(dir / "r.json")
        << JsonReport({spec.seed, 2, spec.buys}, sim::Run(spec, {}));
    fs::remove(dir / "r.png");
    const std::string cmd = python + " " + (dir / "plot.py").string() + " " +
                            (dir / "r.json").string() + " " +
                            (dir / "r.png").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream png(dir / "r.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  }
  fs::remove_all(dir);
}

TEST(RunTest, BucketsSplitAtTheirLowerBounds) {
  const struct {
    double win;
    size_t bucket;
  } cases[] = {{0, 0},     {1e-9, 1},  {0.999, 1}, {1, 2},   {1.999, 2},
               {2, 3},     {4.99, 3},  {5, 4},     {10, 5},  {20, 6},
               {50, 7},    {99.99, 7}, {100, 8},   {500, 9}, {999.9, 9},
               {1000, 10}, {1e7, 10}};
  for (const auto& c : cases) EXPECT_EQ(BucketOf(c.win), c.bucket) << c.win;
}

TEST(RunTest, ShippedModelDependsOnTheSeedNotOnThreads) {
  LoadShipped();
  RunSpec one{.seed = 7,
              .spins = 3 * kChunkSpins + 11,
              .buys = kChunkBuys + 3,
              .threads = 1,
              .choose = Choose::kAlternate};
  RunSpec two = one;
  two.threads = 2;
  const RunResult a = sim::Run(one, {});
  const RunResult b = sim::Run(two, {});
  EXPECT_EQ(Figures(one, a), Figures(two, b));

  const Tally& t = a.total;
  EXPECT_GT(t.triggers, 0);
  EXPECT_GT(t.free[0].series, 0);
  EXPECT_GT(t.free[1].series, 0);
  EXPECT_NEAR(t.baseWin + t.freeWin, t.stakes.win, 1e-6);
  double symbols = 0;
  for (double s : t.perSymbol) symbols += s;
  EXPECT_NEAR(symbols, t.stakes.win, 1e-3);
  // Every bought trigger shows its trigger on the shipped model.
  for (const BuyTally& buy : t.buy) {
    EXPECT_EQ(buy.wins.n, one.buys);
    EXPECT_EQ(buy.hiddenTriggers, 0);
  }

  RunSpec other = one;
  other.seed = 8;
  EXPECT_NE(sim::Run(other, {}).total.stakes.win, t.stakes.win);
}

}  // namespace
}  // namespace sim
