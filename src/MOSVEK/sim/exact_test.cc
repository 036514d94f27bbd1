#include "src/MOSVEK/sim/exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/game/rtp/rtp.h"
#include "src/MOSVEK/engine/referee/spin_image.h"
#include "src/MOSVEK/engine/referee/ways.h"
#include "src/MOSVEK/sim/report.h"
#include "src/MOSVEK/sim/run.h"

namespace sim {
namespace {

using Real = long double;

// Four short strips with uneven stop weights, two or three rows, wild
// markers drawn among three codes, a fixed wild 14, two scatters, a symbol
// whose three-column ways pay nothing (2), and a scatter award.
struct Fixture {
  config::GameConfig game;
  config::OddConfig odds;
  std::vector<std::shared_ptr<config::ReelConfig>> reels;

  Fixture() {
    game.MinScatter = 2;
    game.WildMul = {2, 3, 5};
    odds.BaseBet = 4;
    odds.Odds = {{1, {{3, 5}, {4, 20}}},
                 {2, {{3, 0}, {4, 10}}},
                 {3, {{3, 2}}},
                 {12, {{2, 7}}}};
    auto cfg = std::make_shared<config::ReelConfig>();
    config::ReelInfo& r = cfg->Normal;
    r.Hit = 1;
    r.Reel = {{1, 2, 12, 1, 3},
              {2, 13, 1, 4, 12, 3},
              {1, 14, 2, 3, 13},
              {3, 1, 2, 13, 4}};
    r.ReelWeight = {
        {1, 2, 1, 1, 3}, {2, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 3, 1, 1}};
    r.Wild = {13, 14, 15};
    r.WildWeight = {3, 1, 1};
    r.RowWeight = {1, 2};
    cfg->FreeSticky = r;
    cfg->FreeRain = r;
    cfg->BuyFreeSpinScatterWeight = {1};
    config::DeriveTotals(*cfg);
    reels = {cfg, cfg};
  }
  config::Maths maths() const { return {game, odds, reels}; }
};

struct Window {
  Real p;
  std::vector<int64_t> codes;
};

// Every window of column x with its chance, and every code its markers can
// take (each marker's draw is part of the window's chance).
std::vector<Window> Windows(const config::ReelInfo& r, size_t x) {
  std::vector<Window> out;
  for (size_t k = 0; k < r.RowWeight.size(); ++k) {
    for (size_t j = 0; j < r.Reel[x].size(); ++j) {
      Window w{static_cast<Real>(r.RowWeight[k]) / r.RowWeightTotal *
                   r.ReelWeight[x][j] / r.AllWeight[x],
               {}};
      for (size_t m = 0; m < k + 2; ++m) {
        w.codes.push_back(r.Reel[x][(j + m) % r.Reel[x].size()]);
      }
      std::vector<Window> drawn{w};
      for (size_t m = 0; m < w.codes.size(); ++m) {
        if (w.codes[m] != config::kWildMarker) continue;
        std::vector<Window> next;
        for (const Window& d : drawn) {
          for (size_t i = 0; i < r.Wild.size(); ++i) {
            Window e = d;
            e.p *= static_cast<Real>(r.WildWeight[i]) / r.WildWeightTotal;
            e.codes[m] = r.Wild[i];
            next.push_back(e);
          }
        }
        drawn = std::move(next);
      }
      out.insert(out.end(), drawn.begin(), drawn.end());
    }
  }
  return out;
}

void ExpectClose(Real got, Real want, const std::string& what) {
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want),
              1e-12 * std::max<double>(1, std::fabs(static_cast<double>(want))))
      << what;
}

// Every grid the fixture can draw, with its chance, through the engine's own
// ways evaluation and scatter count: the exact figures must agree to the
// last digits.
TEST(ExactBase, MatchesFullEnumerationOfEveryGrid) {
  const Fixture f;
  const config::Maths maths = f.maths();
  const config::ReelInfo& reels = f.reels[0]->Normal;
  std::vector<std::vector<Window>> columns;
  for (size_t x = 0; x < reels.Reel.size(); ++x) {
    columns.push_back(Windows(reels, x));
  }
  Real rtp = 0, hit = 0, award = 0, total = 0;
  std::array<Real, kSymbols> perSymbol{};
  std::vector<Real> scatters(16, 0);
  json::ImagesItem img;
  std::vector<size_t> at(columns.size(), 0);
  for (;;) {
    Real p = 1;
    img.Cards.resize(columns.size());
    for (size_t x = 0; x < columns.size(); ++x) {
      p *= columns[x][at[x]].p;
      img.Cards[x].assign(columns[x][at[x]].codes.begin(),
                          columns[x][at[x]].codes.end());
    }
    helper::getWinCards(maths, reels, img);
    total += p;
    rtp += p * img.WinGold;
    if (img.WinGold > 0) hit += p;
    for (const json::WinCombo& c : img.WinCombo) {
      perSymbol[static_cast<size_t>(c.Card)] += p * c.WinGold * c.Mul;
    }
    const int64_t n = helper::countScatter(img.Cards);
    scatters[static_cast<size_t>(n)] += p;
    award += p * helper::getOdds(f.odds, config::kScatterCard, n) /
             f.odds.BaseBet * (n >= f.game.MinScatter ? 1 : 0);
    size_t x = 0;
    while (x < at.size() && ++at[x] == columns[x].size()) at[x++] = 0;
    if (x == at.size()) break;
  }
  ExpectClose(total, 1, "chances add up");
  ASSERT_GT(rtp, 0);
  ASSERT_GT(hit, 0);

  const ExactBase e = ComputeExactBase(maths, 1.0);
  ASSERT_EQ(e.error, "");
  ExpectClose(e.rtp, rtp, "rtp");
  ExpectClose(e.hitRate, hit, "hit rate");
  ExpectClose(e.scatterAward, award, "scatter award");
  for (size_t s = 0; s < kSymbols; ++s) {
    ExpectClose(e.perSymbol[s], perSymbol[s], "symbol " + std::to_string(s));
  }
  Real trigger = 0;
  for (size_t n = 0; n < scatters.size(); ++n) {
    const Real got = n < e.scatterCount.size() ? e.scatterCount[n] : 0;
    ExpectClose(got, scatters[n], "scatter count " + std::to_string(n));
    if (static_cast<int64_t>(n) >= f.game.MinScatter) trigger += scatters[n];
  }
  ExpectClose(e.triggerRate, trigger, "trigger rate");

  // Below a hit share of 1 the ways figures scale with it; the losing grids
  // keep their scatters (this fixture has no column 4 and column 0's
  // scatter is cleared a third of the time), so triggers do not.
  const ExactBase half = ComputeExactBase(maths, 0.5);
  ExpectClose(half.rtp, rtp / 2, "rtp at return factor 0.5");
  ExpectClose(half.hitRate, hit / 2, "hit rate at return factor 0.5");
  EXPECT_GT(half.triggerRate, trigger / 2);
  EXPECT_LT(half.triggerRate, trigger);
}

// The shipped model played on the live path (losing grids and their scatter
// rewrite included) lands inside the simulation's 99 % interval around the
// exact figures. A fixed seed keeps the test from flaking.
TEST(ExactBase, AgreesWithTheSimulatorOnTheShippedModel) {
  const std::string here = __FILE__;
  const utils::Status loaded = config::InitFromDir(
      here.substr(0, here.rfind("src/MOSVEK/sim/")) + "config/mosvek");
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const ExactBase e = ComputeExactBase(config::LoadedMaths(), rtp::defaultRtp);
  ASSERT_EQ(e.error, "");

  const RunSpec spec{.seed = 17, .spins = 300000, .threads = 2};
  const Tally t = sim::Run(spec, {}).total;
  const double n = static_cast<double>(t.stakes.n);
  const double base = t.baseWin / n;
  const double sd = std::sqrt(t.baseWinSquares / n - base * base);
  EXPECT_NEAR(base, static_cast<double>(e.rtp), kZ99 * sd / std::sqrt(n));
  // Proportions: a normal interval of p(1 - p) / n.
  auto expectShare = [&](int64_t count, Real exact, const char* what) {
    const double p = static_cast<double>(exact);
    EXPECT_NEAR(static_cast<double>(count) / n, p,
                kZ99 * std::sqrt(p * (1 - p) / n))
        << what;
  };
  expectShare(t.baseHits, e.hitRate, "hit rate");
  expectShare(t.triggers, e.triggerRate, "trigger rate");
  for (size_t c = 0; c < e.scatterCount.size(); ++c) {
    if (static_cast<int64_t>(c) < config::LoadedMaths().game.MinScatter ||
        e.scatterCount[c] == 0) {
      continue;
    }
    expectShare(t.byScatter[c].triggers, e.scatterCount[c],
                ("triggers with " + std::to_string(c) + " scatters").c_str());
  }
}

}  // namespace
}  // namespace sim
