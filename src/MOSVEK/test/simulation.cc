#include "src/MOSVEK/test/simulation.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <iostream>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/random.h"
#include "lib/utils/money.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/core.h"
#include "src/MOSVEK/engine/draws.h"
#include "src/MOSVEK/engine/grid.h"

namespace test {

std::atomic<double> RTP{std::numeric_limits<double>::quiet_NaN()};

namespace {

constexpr int64_t kBoughtIdx = kBought;

using config::kStickyMode;

// The statistics count one code more than the engine's wilds.
bool isStatWild(int64_t c) {
  return c >= config::kFirstWild && c <= config::kLastStatisticsWild;
}

double betOf(int64_t idx) {
  if (idx == kBaseAtOneAndAQuarter) return 1.25;
  if (idx == kBoughtIdx) return 100;
  return 1;
}

// Per column, the cells of codes 13..16 in one sticky free spin's grid.
using WildCounts = std::array<
    std::array<int64_t, config::kLastStatisticsWild - config::kFirstWild + 1>,
    engine::kColumns>;

// Free-spin statistics of one free spin's grid. In sticky mode `counting`
// is replaced by this grid's counts (only the series' last grid is kept).
void countFreeWilds(const engine::Grid& g, bool sticky, WildCounts& counting,
                    RunTotals& t) {
  if (sticky) counting = {};
  int64_t n = 0;
  for (size_t x = 0; x < g.columns; ++x) {
    for (size_t y = 0; y < g.rows[x]; ++y) {
      const int64_t c = g.cells[x][y];
      if (!isStatWild(c)) continue;
      if (sticky) {
        ++counting[x][static_cast<size_t>(c - config::kFirstWild)];
      } else {
        ++t.rainWildDistribution[c];
        ++n;
      }
    }
  }
  if (!sticky) ++t.rainWildCount[n];
}

// The bought run's trigger image: a grid of `cfg`'s base reels whose
// scatters are brought to minScatter + the weighted pick of `cfg` (added to
// scatter-free columns or taken off, the columns visited in a drawn order),
// then columns 1 and 2 rewritten with symbols absent from column 0 so that
// no way pays. It is not evaluated: it pays only its scatters.
void drawBoughtTrigger(slots::random::IRandom& rng, const config::Maths& maths,
                       const config::ReelConfig& cfg,
                       std::vector<int64_t>& order, engine::Image& image) {
  using engine::grid_detail::At;
  using engine::grid_detail::HasScatter;
  engine::Grid& g = image.grid;
  engine::core_detail::ResetImage(image);
  engine::DrawGrid(rng, cfg.Normal, false, config::kRainingMode, 0, g);
  const int64_t pick = engine::PickWeighted(rng, engine::kKeyBuyScatter,
                                            cfg.BuyFreeSpinScatterWeight,
                                            cfg.BuyFreeSpinScatterWeightTotal);
  int64_t k = std::max<int64_t>(pick, 0) + maths.game.MinScatter -
              engine::core_detail::CountScatters(g);
  rng.PermColumns(g.columns, order);
  for (int64_t column : order) {
    if (k == 0) break;
    const int x = static_cast<int>(column);
    const int rows = g.rows[static_cast<size_t>(x)];
    if (k > 0) {
      if (rows == 0 || HasScatter(g, x)) continue;
      At(g, x, static_cast<int>(rng.Intn(rows, engine::kKeyBuyScatter))) =
          config::kScatterCard;
      --k;
      continue;
    }
    for (int y = 0; y < rows && k < 0; ++y) {
      uint8_t& cell = At(g, x, y);
      if (config::IsScatter(cell)) {
        cell = static_cast<uint8_t>(config::kOrdinaryCard[rng.ProIntn(
            std::size(config::kOrdinaryCard))]);
        ++k;
      }
    }
  }
  constexpr size_t kOrdinary = std::size(config::kOrdinaryCard);
  std::array<bool, kOrdinary + 1> present{};
  for (size_t y = 0; g.columns > 0 && y < g.rows[0]; ++y) {
    const uint8_t c = g.cells[0][y];
    if (c >= 1 && c <= kOrdinary) present[c] = true;
  }
  std::array<uint8_t, kOrdinary> codes{};
  size_t n = 0;
  for (int64_t c : config::kOrdinaryCard) {
    if (!present[static_cast<size_t>(c)]) codes[n++] = static_cast<uint8_t>(c);
  }
  for (int x = 1; n > 0 && x <= 2 && x < g.columns; ++x) {
    for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
      uint8_t& cell = At(g, x, y);
      if (!config::IsScatter(cell)) {
        cell = engine::grid_detail::DrawReplacement(rng, codes.data(), n);
      }
    }
  }
  engine::core_detail::ScatterTrigger(maths, image, -1);
}

// Storage the free-spin series of a run reuse.
struct SeriesScratch {
  engine::Image image;
  engine::Series series;  // the series' mode, trigger and remembered wilds
  WildCounts counting{};
};

// Plays the free spins won by a trigger of `scatterCount` scatters and adds
// them to the totals. No win cap: every free spin pays what it shows.
void playSeries(slots::random::IRandom& random, const engine::Model& model,
                const config::ReelConfig& cfg, int64_t position,
                const RunParams& p, double bet, int64_t scatterCount,
                SeriesScratch& scratch, RunTotals& t) {
  engine::Image& img = scratch.image;
  engine::Series& s = scratch.series;
  WildCounts& counting = scratch.counting;
  const bool sticky = p.freeGameType == kStickyMode;
  ++t.scatterNum;
  ++t.scatterSymbolCount[scatterCount];
  const config::ReelInfo& reels = cfg.GetFreeReelInfo(p.freeGameType);
  const engine::ReelPlan* plan = model.Plan(
      position, sticky ? engine::Model::kSticky : engine::Model::kRaining,
      reels);
  const config::GameConfig& game = model.maths().game;
  const auto& table = sticky ? game.ScatterSticky : game.ScatterRain;
  auto it = table.find(scatterCount);
  const int64_t count = it == table.end() ? 0 : it->second;
  counting = {};
  s = engine::Series{};
  s.mode = p.freeGameType;
  s.scatters = scatterCount;
  double* freeMul =
      nullptr;  // the entry appears with the series' first free spin
  for (int64_t played = 0; played < count; ++played) {
    engine::core_detail::ResetImage(img);
    bool fits = true;
    engine::core_detail::PlayImage(random, model, p.uRtp, reels, plan, true, s,
                                   img, fits);
    // Remembered wilds come from a grid of at most kMaxRows rows a column,
    // so they always fit the next one.
    if (!fits) break;
    t.freeWin += img.win * bet;
    t.totalWin = utils::ParseFloat64(img.win * bet + t.totalWin);
    countFreeWilds(img.grid, sticky, counting, t);
    if (freeMul == nullptr) freeMul = &t.freeWinGoldMul[scatterCount];
    *freeMul = utils::ParseFloat64(*freeMul + img.win);
    ++t.freeGamecount;
  }
  for (size_t x = 0; x < counting.size(); ++x) {
    for (size_t i = 0; i < counting[x].size(); ++i) {
      if (counting[x][i] > 0) {
        t.stickyWildCount[static_cast<int64_t>(x)]
                         [static_cast<int64_t>(i) + config::kFirstWild] +=
            counting[x][i];
      }
    }
  }
}

}  // namespace

RunTotals PlayRun(slots::random::IRandom& random, const RunParams& p) {
  RunTotals t;
  t.sticky = p.freeGameType == kStickyMode;
  const utils::Expected<engine::Model> model =
      engine::Model::Of(config::LoadedMaths());
  const auto [cfg, position] = config::GetAxisConfig(p.idx);
  if (!model.ok() || cfg == nullptr) return t;
  const double bet = betOf(p.idx);
  t.spins = p.idx == kBoughtIdx ? p.count / 10 : p.count;
  const engine::ReelPlan* plan =
      model->Plan(position, engine::Model::kNormal, cfg->Normal);
  engine::Image img;
  engine::Series base;  // a base spin reads no series
  base.mode = p.freeGameType;
  SeriesScratch series;
  std::vector<int64_t> order;
  for (int64_t i = 0; i < t.spins; ++i) {
    const double winBefore = t.totalWin;
    if (p.idx == kBoughtIdx) {
      drawBoughtTrigger(random, model->maths(), *cfg, order, img);
    } else {
      engine::core_detail::ResetImage(img);
      bool fits = true;
      engine::core_detail::PlayImage(random, *model, p.uRtp, cfg->Normal, plan,
                                     false, base, img, fits);
    }
    t.totalBet = utils::ParseFloat64(t.totalBet + bet);
    t.totalWin =
        utils::ParseFloat64((img.win + img.scatterPay) * bet + t.totalWin);
    t.standardWinGoldMul = utils::ParseFloat64(t.standardWinGoldMul + img.win);
    t.scatterWinGoldMul =
        utils::ParseFloat64(t.scatterWinGoldMul + img.scatterPay);
    const bool lose = img.win <= 0 && !img.wonFreeSpins;
    if (img.win > 0) ++t.winCount;
    if (img.wonFreeSpins) {
      playSeries(random, *model, *cfg, position, p, bet, img.scatters, series,
                 t);
    }
    if (lose) ++t.loseCount;
    const double spinWin = (t.totalWin - winBefore) / bet;
    t.winSquares += spinWin * spinWin;
  }
  return t;
}

RunTotals RunAndReport(slots::random::IRandom& random, const RunParams& p,
                       std::ostream& out,
                       const std::function<void(const std::string&)>& logLine) {
  logLine("启动大体随机模式");
  const std::time_t start = std::time(nullptr);
  RunTotals t = PlayRun(random, p);
  RTP.store(RunRtp(t));
  out << RtpLine(t) << '\n' << std::flush;
  const int64_t elapsed = static_cast<int64_t>(std::time(nullptr) - start);
  for (const std::string& line : ReportLines(t, elapsed)) logLine(line);
  return t;
}

void StartSingleRun(std::string_view Ops, int RandomType, int64_t Count,
                    int64_t freeGameType, int64_t idx, double uRtp) {
  if (config::ReelConfigs.empty() || !config::EngineReady() ||
      !engine::Model::Of(config::LoadedMaths()).ok()) {
    FLOG_ERROR("simulation skipped: the game configuration cannot be played");
    return;
  }
  slots::random::Random random(std::string(Ops), true,
                               RandomType == 2 || RandomType == 3);
  RunParams p{Count, freeGameType, idx, uRtp};
  RunAndReport(random, p, std::cout,
               [](const std::string& line) { FLOG_INFO(line); });
  flog::Flush();
}

void StartSingleRunAsync(RunSource source, RunParams params) {
  std::thread([source = std::move(source), params] {
    flog::TryCatch([&] {
      StartSingleRun(source.ops, source.randomType, params.count,
                     params.freeGameType, params.idx, params.uRtp);
    });
  }).detach();
}

}  // namespace test
