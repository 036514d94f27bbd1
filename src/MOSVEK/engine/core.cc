#include "src/MOSVEK/engine/core.h"

#include <map>
#include <string>

namespace engine {
namespace {

constexpr int64_t kMaxCode = 63;  // codes are bits of a 64-bit set

utils::Status CheckReels(const config::ReelInfo& r, const std::string& name) {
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

}  // namespace

utils::Expected<Model> Model::Of(const config::Maths& maths) {
  if (maths.reels.empty()) {
    return utils::Status::InvalidArgument("no reel configuration");
  }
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
  return Model(maths);
}

utils::Status ChooseMode(const Model& model, int64_t mode, Series& series) {
  if (series.stage != config::kModeAwaited) {
    return utils::Status::Failed("no series waits for a mode");
  }
  if (series.waiting > 0) {
    const config::GameConfig& game = model.maths().game;
    const std::map<int64_t, int64_t>& table =
        mode == config::kStickyMode ? game.ScatterSticky : game.ScatterRain;
    const auto it = table.find(series.scatters);
    series.mode = mode;
    series.waiting -= 1;
    series.spinsLeft = it == table.end() ? 0 : it->second;
  }
  series.stage = config::kModeChosen;
  return utils::Status::Ok();
}

}  // namespace engine
