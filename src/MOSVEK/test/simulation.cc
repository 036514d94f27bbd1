#include "src/MOSVEK/test/simulation.h"

#include <array>
#include <ctime>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/random.h"
#include "lib/utils/money.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/method/helper/spin_image.h"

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
using WildCounts = std::vector<std::array<int64_t, 4>>;

// Free-spin statistics of one free spin's grid. In sticky mode `counting`
// is replaced by this grid's counts (only the series' last grid is kept).
void countFreeWilds(const json::Cards& cards, bool sticky, WildCounts& counting,
                    RunTotals& t) {
  if (sticky) {
    counting.assign(cards.size(), {});
    for (size_t x = 0; x < cards.size(); ++x) {
      for (int64_t c : cards[x]) {
        if (isStatWild(c))
          ++counting[x][static_cast<size_t>(c - config::kFirstWild)];
      }
    }
    return;
  }
  int64_t n = 0;
  for (const auto& column : cards) {
    for (int64_t c : column) {
      if (isStatWild(c)) {
        ++t.rainWildDistribution[c];
        ++n;
      }
    }
  }
  ++t.rainWildCount[n];
}

// Storage the free-spin series of a run reuse, so playing one allocates
// nothing once the first series have grown it.
struct SeriesScratch {
  json::ImagesItem img;
  WildCounts counting;
  helper::StickyWilds carried;  // the series' remembered wilds
};

// Plays the free spins won by `trigger` and adds them to the totals.
void playSeries(slots::random::IRandom& random, const config::ReelConfig& cfg,
                const RunParams& p, double bet, int64_t scatterCount,
                SeriesScratch& scratch, RunTotals& t) {
  json::ImagesItem& img = scratch.img;
  WildCounts& counting = scratch.counting;
  helper::StickyWilds& carried = scratch.carried;
  const bool sticky = p.freeGameType == kStickyMode;
  ++t.scatterNum;
  ++t.scatterSymbolCount[scatterCount];
  const config::ReelInfo& reels = cfg.GetFreeReelInfo(p.freeGameType);
  const auto& table = sticky ? config::GameConfigs.ScatterSticky
                             : config::GameConfigs.ScatterRain;
  auto it = table.find(scatterCount);
  int64_t count = it == table.end() ? 0 : it->second;
  counting.clear();
  carried.clear();
  carried.MarkPresent();
  double* freeMul =
      nullptr;  // the entry appears with the series' first free spin
  for (int64_t played = 0; played < count; ++played) {
    helper::BuildSpinImage(random, config::LoadedMaths(), p.uRtp, reels, true,
                           p.freeGameType, scatterCount, carried, img, carried);
    t.freeWin += img.WinGold * bet;
    t.totalWin =
        utils::ParseFloat64((img.WinGold + img.FreeGold) * bet + t.totalWin);
    if (img.GainedFreeSpins > 0) count += img.GainedFreeSpins;
    countFreeWilds(img.Cards, sticky, counting, t);
    t.scatterWinGoldMul =
        utils::ParseFloat64(t.scatterWinGoldMul + img.FreeGold);
    if (freeMul == nullptr) freeMul = &t.freeWinGoldMul[scatterCount];
    *freeMul = utils::ParseFloat64(*freeMul + img.WinGold);
    ++t.freeGamecount;
  }
  for (size_t x = 0; x < counting.size(); ++x) {
    for (size_t i = 0; i < counting[x].size(); ++i) {
      if (counting[x][i] > 0) {
        t.stickyWildCount[static_cast<int64_t>(x)]
                         [static_cast<int64_t>(i) + 13] += counting[x][i];
      }
    }
  }
}

}  // namespace

RunTotals PlayRun(slots::random::IRandom& random, const RunParams& p) {
  RunTotals t;
  t.sticky = p.freeGameType == kStickyMode;
  const double bet = betOf(p.idx);
  t.spins = p.idx == kBoughtIdx ? p.count / 10 : p.count;
  json::ImagesItem base;
  SeriesScratch series;
  const helper::StickyWilds none = helper::StickyWilds::Empty();
  helper::StickyWilds unused;
  for (int64_t i = 0; i < t.spins; ++i) {
    const auto [cfg, position] = config::GetAxisConfig(p.idx);
    const double winBefore = t.totalWin;
    const json::ImagesItem* img = &base;
    json::List<json::ImagePtr> bought;
    if (p.idx == kBoughtIdx) {
      bought =
          helper::GetTriggerFreeSpinImage(random, config::LoadedMaths(), *cfg)
              .first;
      img = bought[0].get();
    } else {
      helper::BuildSpinImage(random, config::LoadedMaths(), p.uRtp, cfg->Normal,
                             false, p.freeGameType, 0, none, base, unused);
    }
    t.totalBet = utils::ParseFloat64(t.totalBet + bet);
    t.totalWin =
        utils::ParseFloat64((img->WinGold + img->FreeGold) * bet + t.totalWin);
    t.standardWinGoldMul =
        utils::ParseFloat64(t.standardWinGoldMul + img->WinGold);
    t.scatterWinGoldMul =
        utils::ParseFloat64(t.scatterWinGoldMul + img->FreeGold);
    const bool lose = img->WinGold <= 0 && !img->WonFreeSpins;
    if (img->WinGold > 0) ++t.winCount;
    if (img->WonFreeSpins) {
      playSeries(random, *config::GetAxisConfig(position).first, p, bet,
                 img->ScatterCount, series, t);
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
  if (config::ReelConfigs.empty() || !config::EngineReady()) {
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
