// mosvek_tune: measures the shipped maths model (config/mosvek) the way the
// server plays it, with the same named random streams.
//
//   scripts/tune-model                  # 1M base spins, 100k bought bonuses
//   scripts/tune-model --spins 10000000 --buys 1000000   # final figures
//   scripts/tune-model --modes 1 --spins 30000000 --buys 0  # sticky base game
//   only
//
// Every return is printed with its 95% confidence half-width (+-), from the
// spread of the win per base spin or per purchase: sticky wilds compound,
// so their figures need more spins than the raining ones for the same
// precision.
//
// Tuning procedure (targets in brackets):
//  1. Base game, raining mode [95.5%..97.0% total at uRtp 1; hit rate
//     20%..40%; a free game every 120..250 base spins]. The hit rate follows
//     the low symbols' density on reels 1-3 and rowWeight; the trigger
//     frequency follows the scatter density (one scatter per window at most:
//     scatters on a strip lie further apart than the tallest window).
//     Base RTP moves with the pay ladder in oddConf.json (or baseBet).
//  2. Free games: scatterRain/scatterSticky (spins per scatter count) and
//     the free reel sets set the free RTP. Raining wilds: rainingWild and its
//     weights; sticky wilds: wildSpawnHit per scatter count. Bring the sticky
//     total within one point of the raining total.
//  3. Bought bonus [95.0%..97.5% of the price of 100 bets, both modes]:
//     buyFreeSpinScatterWeight and configuration 1's free reel sets
//     (rtp_sample_buyfree.json); note that a live trigger grid can end below
//     minScatter and then records scatter count 0, which scatterSticky,
//     scatterRain and wildSpawnHit must cover.
//  Iterate with 1M spins, confirm with 10M. Each figure is printed per mode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "lib/slots/random/random.h"
#include "lib/utils/number_format.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/test/bought_bonus.h"
#include "src/MOSVEK/test/report.h"
#include "src/MOSVEK/test/simulation.h"

namespace {

struct Options {
  std::string dir = "config/mosvek";
  int64_t spins = 1000000;
  int64_t buys = 100000;
  double uRtp = 1.0;
  bool simPath =
      false;  // also measure bought bonuses with GetTriggerFreeSpinImage
  bool report = false;  // also print the start-up report lines of each base run
  std::vector<int64_t> modes = {2, 1};  // raining, then sticky
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--dir") {
      o.dir = v;
    } else if (k == "--spins") {
      o.spins = std::atoll(v);
    } else if (k == "--buys") {
      o.buys = std::atoll(v);
    } else if (k == "--urtp") {
      o.uRtp = std::atof(v);
    } else if (k == "--modes") {  // "2", "1" or "2,1"
      o.modes.clear();
      for (const char* c = v; *c; ++c) {
        if (*c >= '0' && *c <= '9') o.modes.push_back(*c - '0');
      }
    } else if (k == "--report") {
      o.report = std::string(v) == "1";
    } else if (k == "--sim-path") {
      o.simPath = std::string(v) == "1";
    } else {
      std::cerr << "unknown option " << k << "\n";
      std::exit(2);
    }
  }
  return o;
}

std::string pct(double x) { return utils::FormatFixed(x * 100, 3) + "%"; }

const char* modeName(int64_t mode) { return mode == 1 ? "sticky " : "raining"; }

void baseGame(slots::random::IRandom& rnd, const Options& o, int64_t mode) {
  auto t0 = std::chrono::steady_clock::now();
  test::RunTotals t = test::PlayRun(rnd, {o.spins, mode, 0, o.uRtp});
  double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  const double n = static_cast<double>(t.spins);
  // 95% confidence half-width of the total return, from the spread of the
  // win per base spin (its free games included).
  const double mean = t.totalWin / t.totalBet;
  const double spread =
      std::sqrt(std::max(0.0, t.winSquares / n - mean * mean) / n) * 1.96;
  std::printf(
      "%s base %s  free %s  total %s (+-%s)  hit %s  trigger 1/%.1f  free "
      "spins/series %.2f  "
      "(%.0f base spins/s)\n",
      modeName(mode), pct(t.standardWinGoldMul / t.totalBet).c_str(),
      pct(t.freeWin / t.totalBet).c_str(), pct(mean).c_str(),
      pct(spread).c_str(), pct(t.winCount / n).c_str(),
      n / static_cast<double>(t.scatterNum),
      static_cast<double>(t.freeGamecount) / static_cast<double>(t.scatterNum),
      n / secs);
  std::printf("        series by scatter count:");
  for (const auto& [k, v] : t.scatterSymbolCount) {
    std::printf(" %lld:%lld (avg win %.2f)", static_cast<long long>(k),
                static_cast<long long>(v),
                t.freeWinGoldMul[k] / static_cast<double>(v));
  }
  std::printf("\n");
  if (o.report) {
    for (const std::string& line : test::ReportLines(t, 0))
      std::printf("        %s\n", line.c_str());
  }
}

void bought(slots::random::IRandom& rnd, const Options& o, int64_t mode,
            test::TriggerPath path) {
  test::BoughtTotals b = test::PlayBoughtBonuses(rnd, o.buys, mode, path);
  std::printf(
      "%s bought bonus (%s trigger) RTP %s (+-%s)  free spins/buy %.2f  "
      "counts:",
      modeName(mode), path == test::TriggerPath::kLive ? "live" : "simulation",
      pct(b.Rtp() / 100).c_str(), pct(b.RtpSpread() / 100).c_str(),
      static_cast<double>(b.freeSpins) / static_cast<double>(b.buys));
  for (const auto& [k, v] : b.scatterCounts) {
    std::printf(" %lld:%.2f%% (avg %.1f)", static_cast<long long>(k),
                100.0 * static_cast<double>(v) / static_cast<double>(b.buys),
                b.winByScatterCount[k] / static_cast<double>(v));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  config::InitFromDir(o.dir);
  if (!config::EngineReady()) {
    for (const auto& p : config::ConfigProblems()) std::cerr << p << "\n";
    return 1;
  }
  slots::random::InitRandom(slots::random::kStartupKeys);
  slots::random::Random rnd(std::string(slots::random::kDefaultOps), true,
                            true);
  if (o.spins > 0) {
    for (int64_t mode : o.modes) baseGame(rnd, o, mode);
  }
  if (o.buys > 0) {
    for (int64_t mode : o.modes) {
      bought(rnd, o, mode, test::TriggerPath::kLive);
      if (o.simPath) bought(rnd, o, mode, test::TriggerPath::kSimulation);
    }
  }
  return 0;
}
