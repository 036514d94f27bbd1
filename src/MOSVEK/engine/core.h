// The engine core: plays one spin on plain values. It is handed the series
// state, the request (kind, bet, return-to-player factor), the maths and a
// random source, and fills the spin's Image; nothing else is read or
// written, and nothing is allocated.
//
//   utils::Expected<engine::Model> model = engine::Model::Of(maths);
//   engine::Series series;
//   engine::Image image;
//   utils::Expected<engine::Result> r = engine::PlaySpin(
//       *model, {config::kBaseSpin, bet, rtp}, series, rng, image);
//   if (!r.ok()) refuse(r.status());          // series left unchanged
//   if (series.stage == config::kModeAwaited) // a series was won
//     engine::ChooseMode(*model, config::kStickyMode, series);
//
// The draws, and their order, are the game's: the same draws give the same
// spin whatever the source (see draws.h for what `Rng` provides).
// Thread safety: a Model is read-only and may be shared; a Series and an
// Image belong to their caller.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_CORE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_CORE_H_

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "lib/utils/money.h"
#include "lib/utils/status.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/grid.h"
#include "src/MOSVEK/engine/types.h"
#include "src/MOSVEK/engine/ways.h"

namespace engine {

// Maths the core can play: at most six columns and seven rows in every reel
// set, codes below 64 on every strip and wild list. Checked once, so that a
// spin never meets a grid its fixed arrays cannot hold.
//
// It also lays the maths out for playing: a ReelPlan per reel set and the pay
// table as arrays. They describe the records as they were when the model was
// made: make a new model after the records change.
class Model {
 public:
  // Reel sets of a configuration, in the order of Plan's `set`.
  enum Set : int { kNormal = 0, kSticky = 1, kRaining = 2 };

  static utils::Expected<Model> Of(const config::Maths& maths);
  const config::Maths& maths() const { return maths_; }

  // The plan of set `set` of reel configuration `config`, when it was made
  // from `reels`; nullptr otherwise (then the spin draws from `reels`).
  const ReelPlan* Plan(int64_t config, Set set,
                       const config::ReelInfo& reels) const {
    if (config < 0 || static_cast<size_t>(config) >= tables_->plans.size()) {
      return nullptr;
    }
    const ReelPlan& p =
        tables_->plans[static_cast<size_t>(config)][static_cast<size_t>(set)];
    return p.reels == &reels ? &p : nullptr;
  }
  const PayTable& pays() const { return tables_->pays; }

  // maths().AxisConfig(idx), inline: the configuration at `idx` and the
  // index used (entry 0 and 0 for an index outside the list).
  std::pair<const config::ReelConfig*, int64_t> Config(int64_t idx) const {
    const auto& reels = maths_.reels;
    if (reels.empty()) return {nullptr, 0};
    if (idx < 0 || idx >= static_cast<int64_t>(reels.size())) idx = 0;
    return {reels[static_cast<size_t>(idx)].get(), idx};
  }

 private:
  struct Tables {
    std::vector<std::array<ReelPlan, 3>> plans;
    PayTable pays;
  };
  Model(const config::Maths& maths, std::shared_ptr<const Tables> tables)
      : maths_(maths), tables_(std::move(tables)) {}
  config::Maths maths_;
  std::shared_ptr<const Tables> tables_;  // shared by copies, never changed
};

// Takes up one waiting series in `mode` (sticky, else raining): its free
// spins from the mode's table for the trigger's scatter count (0 when the
// table lacks it), stage kModeChosen. Fails, changing nothing, when no
// series waits for a mode.
utils::Status ChooseMode(const Model& model, int64_t mode, Series& series);

namespace core_detail {

// Amounts are rounded to 9 decimals as every amount of money is.
using utils::ParseFloat64;

// Puts the remembered wilds back on a sticky-wild free spin's grid. Per
// column: a column taller than its wilds keeps each at its row, stacking
// those that fall below the last row upwards from it; otherwise the column
// becomes exactly its wilds, in list order.
inline bool ApplySticky(const Series& s, Grid& g) {
  for (int x = 0; x < g.columns; ++x) {
    std::array<uint8_t, kCells> rows{};
    std::array<uint8_t, kCells> codes{};
    size_t n = 0;
    for (size_t i = 0; i < s.stickyCount; ++i) {
      if (s.sticky[i].x == x) {
        rows[n] = s.sticky[i].y;
        codes[n++] = s.sticky[i].code;
      }
    }
    if (n == 0) continue;
    auto& column = g.cells[static_cast<size_t>(x)];
    const size_t height = g.rows[static_cast<size_t>(x)];
    if (height > n) {
      size_t j = height - 1;
      for (size_t k = n; k-- > 0;) {
        const size_t y = rows[k];
        column[y < j ? y : j] = codes[k];
        if (y >= j) --j;
      }
      continue;
    }
    if (n > kMaxRows) return false;
    std::copy_n(codes.begin(), n, column.begin());
    g.rows[static_cast<size_t>(x)] = static_cast<uint8_t>(n);
  }
  return true;
}

inline void RecordSticky(const Grid& g, Series& s) {
  s.stickyCount = 0;
  for (int x = 0; x < g.columns; ++x) {
    for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
      const uint8_t c = g.cells[static_cast<size_t>(x)][static_cast<size_t>(y)];
      if (config::IsWild(c)) {
        s.sticky[s.stickyCount++] = {c, static_cast<uint8_t>(x),
                                     static_cast<uint8_t>(y)};
      }
    }
  }
}

// A column's cells as the low bytes of a word, without a branch on its
// row count.
inline int64_t CountScatters(const Grid& g) {
  int64_t n = 0;
  for (size_t x = 0; x < g.columns && x < g.cells.size(); ++x) {
    uint64_t word = 0;
    std::memcpy(&word, g.cells[x].data(), kMaxRows);
    n += static_cast<int64_t>(grid_detail::CountLow(
        grid_detail::BytesEqual(word, config::kScatterCard), g.rows[x]));
  }
  return n;
}

// A base grid (or bought trigger) with at least minScatter scatters wins a
// series and shows the scatter's pay-table value.
// `shown`: the grid's scatters when the draw counted them, else -1.
inline void ScatterTrigger(const config::Maths& maths, Image& image,
                           int64_t shown) {
  const int64_t n = shown >= 0 ? shown : CountScatters(image.grid);
  if (n >= maths.game.MinScatter) {
    image.wonFreeSpins = true;
    image.scatterPay =
        static_cast<double>(Odds(maths.odds, config::kScatterCard, n));
    image.scatters = static_cast<uint8_t>(n);
  }
}

inline void ResetImage(Image& image) {
  image.win = 0;
  image.totalWin = 0;
  image.tumbleWin = 0;
  image.scatterPay = 0;
  image.freeSpins = 0;
  image.scatters = 0;
  image.wonFreeSpins = false;
  image.maxWin = false;
  image.evaluated = false;
  image.winCount = 0;
}

// Multiples of the bet into money, rounded as every amount is.
inline void ToMoney(Image& image, double bet) {
  // Most spins pay nothing: each amount stays 0 (0 x bet, rounded).
  if (bet > 0 && (image.win == 0) & (image.totalWin == 0) &
                     (image.tumbleWin == 0) & (image.scatterPay == 0) &
                     (image.winCount == 0)) {
    return;
  }
  image.win = ParseFloat64(image.win * bet);
  image.totalWin = ParseFloat64(image.totalWin * bet);
  image.tumbleWin = ParseFloat64(image.tumbleWin * bet);
  image.scatterPay = ParseFloat64(image.scatterPay * bet);
  for (size_t i = 0; i < image.winCount; ++i) {
    image.wins[i].pay = ParseFloat64(image.wins[i].pay * bet);
  }
}

// Cuts the spin's win so that its round pays at most the cap, `before`
// having been paid before it. True when the round reaches the cap.
inline bool CapWin(const config::Maths& maths, Image& image, double before,
                   double bet, bool isFree, double& cut) {
  cut = 0;
  if (!maths.game.MaxWin || image.win <= 0) return false;
  const double cap = ParseFloat64(*maths.game.MaxWin * bet);
  if (before + image.win < cap) return false;
  const double allowed = std::max(0.0, ParseFloat64(cap - before));
  if (image.win > allowed) {
    cut = ParseFloat64(image.win - allowed);
    image.win = allowed;
    if (!isFree) image.totalWin = allowed;
  }
  image.maxWin = true;
  return true;
}

// Draws and evaluates the image of a base or free spin; true when it won a
// series. The sticky wilds to keep go to `s` in the sticky mode.
template <class Rng>
bool PlayImage(Rng& rng, const Model& model, double rtp,
               const config::ReelInfo& reels, const ReelPlan* plan, bool isFree,
               Series& s, Image& image, bool& fits) {
  const config::Maths& maths = model.maths();
  const double hitRate = isFree ? reels.Hit : reels.Hit * rtp;
  bool noWin = false;
  int64_t shown = -1;
  if (hitRate > rng.Float64(kKeyHit)) {
    if (plan != nullptr) {
      shown =
          DrawPlannedGrid(rng, *plan, isFree, s.mode, s.scatters, image.grid);
    } else {
      DrawGrid(rng, reels, isFree, s.mode, s.scatters, image.grid);
    }
  } else {
    const config::ReelConfig* base = model.Config(0).first;
    noWin = DrawNoWinGrid(rng, maths, image.grid,
                          model.Plan(0, Model::kNormal, base->Normal));
  }
  image.grid.wildMul = plan != nullptr
                           ? plan->wildMul
                           : WildMultipliers(reels, maths.game.WildMul);
  const bool sticky = isFree && s.mode == config::kStickyMode;
  if (sticky && !ApplySticky(s, image.grid)) {
    fits = false;
    return false;
  }
  if (noWin && !sticky) {
    image.evaluated = true;  // nothing to count: see DrawNoWinGrid
  } else {
    EvaluateWays(model.pays(), image);
  }
  if (!isFree) ScatterTrigger(maths, image, shown);
  if (sticky) RecordSticky(image.grid, s);
  return image.wonFreeSpins;
}

// A bought trigger: a no-win grid with scatters placed on it, not evaluated;
// it always starts a series.
template <class Rng>
void PlayBoughtTrigger(Rng& rng, const Model& model,
                       const config::ReelConfig& cfg, Image& image) {
  const config::Maths& maths = model.maths();
  const config::ReelConfig* base = model.Config(0).first;
  DrawNoWinGrid(rng, maths, image.grid,
                model.Plan(0, Model::kNormal, base->Normal));
  image.grid.wildMul = WildMultipliers(cfg.Normal, maths.game.WildMul);
  PlaceBoughtScatters(rng, cfg, image.grid);
  ScatterTrigger(maths, image, -1);
}

}  // namespace core_detail

// Plays one spin of `request.kind` from `series` and fills `image`; on
// success `series` holds the state after the spin. A free spin is played
// while `series.spinsLeft` > 0 (whatever the kind); a bought trigger spin
// always starts a series. With a win cap (maxWin of the maths), a spin that
// takes its round to the cap is cut to it and ends the series (or starts
// none). Fails, leaving `series` unchanged, when the maths has no reel
// configuration or remembered wilds do not fit a column.
template <class Rng>
utils::Expected<Result> PlaySpin(const Model& model, const Request& request,
                                 Series& series, Rng& rng, Image& image) {
  using namespace core_detail;
  const config::Maths& maths = model.maths();
  // Played in place: the only change made before a spin can still fail is
  // the reel configuration, put back on failure.
  Series& s = series;
  const bool isFree = s.spinsLeft > 0;
  const bool bought = request.kind == config::kBoughtTrigger;
  int64_t idx = s.reelConfig;
  if (bought || request.kind == config::kBoughtFree) {
    idx = config::kBuyFreeConfig;
  }
  const auto [cfg, used] = model.Config(idx);
  if (cfg == nullptr) {
    return utils::Status::Failed("spin without a reel configuration");
  }
  const int64_t heldConfig = s.reelConfig;
  s.reelConfig = used;
  ResetImage(image);
  bool trigger = true;
  bool fits = true;
  Result result;
  if (bought) {
    PlayBoughtTrigger(rng, model, *cfg, image);
    if (isFree) s.stickyCount = 0;  // a trigger keeps no wilds
    result.reels = &cfg->Normal;
  } else {
    const bool sticky = s.mode == config::kStickyMode;
    const config::ReelInfo& reels =
        isFree ? cfg->GetFreeReelInfo(s.mode) : cfg->Normal;
    const Model::Set set = !isFree  ? Model::kNormal
                           : sticky ? Model::kSticky
                                    : Model::kRaining;
    trigger = PlayImage(rng, model, request.rtp, reels,
                        model.Plan(used, set, reels), isFree, s, image, fits);
    result.reels = &reels;
  }
  if (!fits) {
    s.reelConfig = heldConfig;
    return utils::Status::Failed("remembered wilds do not fit the grid");
  }
  const double bet = request.bet;
  ToMoney(image, bet);
  int64_t left = s.spinsLeft;
  if (CapWin(maths, image, isFree ? s.seriesWin : 0, bet, isFree, result.cut)) {
    result.maxWin = true;
    if (isFree) {
      left = 1;  // this spin is the series' last
    } else {
      trigger = false;
      image.wonFreeSpins = false;
    }
  }
  s.lastWin = image.totalWin;
  result.seriesWon = trigger;
  if (trigger) {
    s.waiting += 1;
    s.scatters = image.scatters;
    left = image.freeSpins;
  }
  if (isFree) {
    left -= 1;
    const double win = ParseFloat64(image.win);
    const double series = ParseFloat64(image.win + s.seriesWin);
    image.freeSpins = left;
    image.tumbleWin = win;
    image.totalWin = series;
    s.seriesWin = series;
    s.lastWin = win;
    if (left == 0) {
      result.seriesEnded = true;
      s.seriesWin = 0;
      s.stickyCount = 0;
      s.reelConfig = 0;
      s.triggerHeld = false;
      if (s.waiting > 0) s.stage = config::kModeAwaited;
    }
  } else if (trigger) {
    s.seriesWin = image.totalWin;
    s.lastWin = image.totalWin;
    s.triggerHeld = true;
    s.stage = config::kModeAwaited;
  }
  s.spinsLeft = left;
  if (s.lastWin == 0 && bet > 0) {
    result.mul = s.lastWin;  // 0 / bet, rounded: the same zero
    result.win = s.lastWin;
  } else {
    result.mul = ParseFloat64(s.lastWin / bet);
    result.win = ParseFloat64(s.lastWin);
  }
  return result;
}

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_CORE_H_
