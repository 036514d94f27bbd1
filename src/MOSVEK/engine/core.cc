/*
 * Prepares the tables the engine draws from and applies a player's choice of free-spin mode.
 * Model::Of checks every reel set, then has LayOut turn each into a ReelPlan. The checks must come
 * first, since LayOut stores codes as single bytes and writes to arrays with kColumns places.
 * ChooseMode reads the award tables through a finished Model and changes only the series it is
 * given.
 */
#include "src/MOSVEK/engine/core.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
namespace {

constexpr int64_t kMaxCode = 63;  // codes are bits of a 64-bit set

utils::Status CheckReels(const config::ReelInfo& r, const std::string& name) {
  // Fewer columns are accepted, and LayOut then fills only that many places.
  if (r.Reel.size() > static_cast<size_t>(kColumns)) {
    return utils::Status::InvalidArgument(
        name + " has more than " + std::to_string(kColumns) + " columns");
  }
  // Entry k of the row weights weighs k + 2 rows.
  if (r.RowWeight.size() + 1 > static_cast<size_t>(kMaxRows)) {
    return utils::Status::InvalidArgument(name + " may show more than " +
                                          std::to_string(kMaxRows) + " rows");
  }
  for (const auto& strip : r.Reel) {
    for (int64_t code : strip) {
      if (code < 0 || code > kMaxCode) {
        return utils::Status::InvalidArgument(
            name + " holds code " + std::to_string(code) + " (0.." +
            std::to_string(kMaxCode) + " allowed)");
      }
    }
  }
  for (int64_t code : r.Wild) {
    if (code < 0 || code > kMaxCode) {
      return utils::Status::InvalidArgument(name + " has wild code " +
                                            std::to_string(code));
    }
  }
  return utils::Status::Ok();
}

// A source whose keyed integer draw returns a set value: the row count of
// each value of the rows draw, as DrawRows picks it.
struct SetDraw {
  int64_t value = 0;
  int64_t Intn(int64_t /*n*/, std::string_view /*key*/) const { return value; }
};

// The plan keeps a pointer to `r`, which must outlive it. If `fast` ends up false, the row table,
// codes and stops stay unfilled.
void LayOut(const config::ReelInfo& r, const std::vector<int64_t>& wildMul,
            ReelPlan& p) {
  p.reels = &r;
  p.wildMul = WildMultipliers(r, wildMul);
  const size_t columns = r.Reel.size();
  p.columns = static_cast<uint8_t>(columns);
  p.fast = r.ReelWeight.size() == columns && r.AllWeight.size() == columns &&
           r.RowWeightTotal > 0 && r.RowWeightTotal <= ReelPlan::kMaxRowTable;
  // Stops at the first column that does not qualify. A strip must not be empty, as the copy below
  // takes indexes modulo its length.
  for (size_t x = 0; p.fast && x < columns; ++x) {
    p.fast = !r.Reel[x].empty() && r.ReelWeight[x].size() == r.Reel[x].size() &&
             x < r.ReelEqualWeight.size() && r.ReelEqualWeight[x] > 0;
  }
  if (!p.fast) return;
  p.rowTotal = static_cast<uint64_t>(r.RowWeightTotal);
  // Runs DrawRows once for each value the rows draw can give. Row weights 1, 2 and 1 total 4, so
  // entries 0 to 3 are filled.
  for (int64_t v = 0; v < r.RowWeightTotal; ++v) {
    SetDraw draw{v};
    p.rowsOf[static_cast<size_t>(v)] =
        static_cast<uint8_t>(grid_detail::DrawRows(draw, r));
  }
  // Each strip, then its first codes again: a window of kMaxRows codes read
  // as 8 bytes from any stop stays inside.
  constexpr size_t kTail = 8;
  size_t size = 0;
  for (const auto& strip : r.Reel) size += strip.size() + kTail;
  p.codes.reserve(size);
  std::array<size_t, kColumns> at{};
  for (size_t x = 0; x < columns; ++x) {
    const std::vector<int64_t>& strip = r.Reel[x];
    at[x] = p.codes.size();
    for (size_t i = 0; i < strip.size() + kTail; ++i) {
      // A strip of three codes a, b, c is stored as the 11 codes abcabcabcab.
      p.codes.push_back(static_cast<uint8_t>(strip[i % strip.size()]));
    }
    p.weight[x] = static_cast<uint64_t>(r.ReelEqualWeight[x]);
    // Eight stops of weight 5 each give 40.
    p.stops[x] = static_cast<uint64_t>(r.ReelWeight[x].size()) * p.weight[x];
  }
  // Pointers are taken only when all codes are in, because a growing vector may move its storage.
  for (size_t x = 0; x < columns; ++x) p.strip[x] = p.codes.data() + at[x];
}

}  // namespace

utils::Expected<Model> Model::Of(const config::Maths& maths) {
  if (maths.reels.empty()) {
    return utils::Status::InvalidArgument("no reel configuration");
  }
  // All configurations are checked before any is laid out, and the first problem found is
  // returned.
  for (size_t i = 0; i < maths.reels.size(); ++i) {
    const config::ReelConfig* cfg = maths.reels[i].get();
    if (cfg == nullptr) {
      return utils::Status::InvalidArgument("reel configuration " +
                                            std::to_string(i) + " missing");
    }
    const std::string at = "reel configuration " + std::to_string(i);
    for (const auto& [reels, name] : {std::pair{&cfg->Normal, "normal"},
                                      std::pair{&cfg->FreeSticky, "sticky"},
                                      std::pair{&cfg->FreeRain, "raining"}}) {
      utils::Status s = CheckReels(*reels, at + " " + name);
      if (!s.ok()) return s;
    }
  }
  auto tables = std::make_shared<Tables>();
  tables->plans.resize(maths.reels.size());
  for (size_t i = 0; i < maths.reels.size(); ++i) {
    const config::ReelConfig& cfg = *maths.reels[i];
    std::array<ReelPlan, 3>& plans = tables->plans[i];
    LayOut(cfg.Normal, maths.game.WildMul, plans[kNormal]);
    LayOut(cfg.FreeSticky, maths.game.WildMul, plans[kSticky]);
    LayOut(cfg.FreeRain, maths.game.WildMul, plans[kRaining]);
  }
  tables->pays = PayTableOf(maths.odds);
  return Model(maths, std::move(tables));
}

// Fails without touching the series unless it awaits a mode. With waiting 2, 4 scatters and a
// table giving 10 spins for 4, it leaves waiting 1 and spinsLeft 10.
utils::Status ChooseMode(const Model& model, int64_t mode, Series& series) {
  if (series.stage != config::kModeAwaited) {
    return utils::Status::Failed("no series waits for a mode");
  }
  if (series.waiting > 0) {
    const config::GameConfig& game = model.maths().game;
    // Any mode other than kStickyMode reads the raining table.
    const std::map<int64_t, int64_t>& table =
        mode == config::kStickyMode ? game.ScatterSticky : game.ScatterRain;
    const auto it = table.find(series.scatters);
    series.mode = mode;
    series.waiting -= 1;
    // A scatter count without an entry gives no spins rather than an error.
    series.spinsLeft = it == table.end() ? 0 : it->second;
  }
  // The stage moves on even when nothing was waiting; mode and spins then stay as they were.
  series.stage = config::kModeChosen;
  return utils::Status::Ok();
}

}  // namespace engine
