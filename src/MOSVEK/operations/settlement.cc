/*
 * Prices a spin against the session, reads the stored free-spin series and writes a played spin
 * back into the session. PriceChecked comes first and only reads; the engine then plays on the
 * series from SessionSeries, and SettleSpin runs once per played spin, since it adds to balances
 * and counters. ChooseSeriesMode ends the stage in which PriceChecked refuses spins. The engine
 * model comes from a cache held per thread.
 */
#include "src/MOSVEK/operations/settlement.h"
#include "src/MOSVEK/operations/reply_codes.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/session_access.h"

namespace mosvek {

const utils::Expected<engine::Model>& LoadedModel() {
  struct Made {
    uint64_t generation = 0;
    // Made in place: a model views the maths and cannot be assigned.
    std::optional<utils::Expected<engine::Model>> model;
  };
  thread_local Made made;
  // Read before the maths: if others are installed in between, the older number is stored and the
  // next call builds again. A failed build is cached too, until the generation changes.
  const uint64_t now = config::MathsGeneration();
  if (!made.model || made.generation != now) {
    made.model.emplace(engine::Model::Of(config::LoadedMaths()));
    made.generation = now;
  }
  return *made.model;
}

Priced PriceChecked(const logic::Slot& slot, double bet,
                    std::string_view gameType, bool checkBalance) {
  if (!PlayableBet(bet)) {
    FLOG_WARNF("spin bet error %s %f", gameType, bet);
    return {std::nullopt, code::kBadBet};
  }
  if (slot.Status.Get() == config::kModeAwaited) {
    // A won series is played with the scatters and reels of the spin that
    // won it; a second trigger now would overwrite them in the document.
    return {std::nullopt, code::kSeriesWaiting};
  }
  if (!config::EngineReady()) {
    FLOG_ERROR("spin refused, the game configuration cannot be played: ",
               config::ConfigProblems().front());
    return {std::nullopt, code::kConfig};
  }
  if (const utils::Expected<engine::Model>& model = LoadedModel();
      !model.ok()) {
    FLOG_ERROR("spin refused, the game configuration cannot be played: ",
               model.status().message());
    return {std::nullopt, code::kConfig};
  }
  const SpinState state{slot.FreeSpCount.Get(), slot.FgCount.Get(),
                        slot.SpinType.Get(), slot.Bet.Get(), slot.Status.Get()};
  const SpinPrice price = PriceSpin(bet, state);
  if (price.buyBetMismatch) {
    FLOG_WARNF("buy bet err %s %f %f", gameType, bet, state.bet);
  }
  if (price.betRefused) {
    // A pending purchase or a won series is priced and paid at its own bet.
    if (!price.buyBetMismatch) {
      // A purchase mismatch has already been logged above, so only other refusals are logged here.
      FLOG_WARNF("spin bet held %s %f %f", gameType, bet, state.bet);
    }
    return {std::nullopt, code::kBadBet};
  }
  if (price.freeBetReplaced) {
    FLOG_WARNF("free bet err %f %f", bet, state.bet);
  }
  // The two balances are never added up: a cost of 10 with 6 on each is refused.
  if (checkBalance && price.cost > slot.RealBalance.Get() &&
      price.cost > slot.Balance.Get()) {
    return {std::nullopt, code::kNoMoney};
  }
  return {price, {}};
}

utils::Expected<engine::StoredSeries> SessionSeries(const logic::Slot& slot) {
  json::CustomData doc;
  const std::string& data = slot.Data.Get();
  // An empty document skips the parse and leaves the default one, with no error logged.
  if (!data.empty() && !json::UnmarshalJSON(data, &doc).ok()) {
    FLOG_ERROR("unmarshal customData error");
  }
  return engine::SeriesOf(std::move(doc), slot.FgCount.Get(),
                          slot.Status.Get());
}

void SettleSpin(logic::Slot& slot, const SpinPrice& price,
                const engine::Series& series, const engine::Result& played) {
  const double win = played.win;
  slot.FgCount.Set(series.spinsLeft);
  // The series is over: the mode is chosen again for the next one.
  if (played.seriesEnded) slot.Select.Set(-1);
  if (price.isBuy) {
    // Replaces the spin type that PlayPriced set from the price.
    slot.SpinType.Set(config::kBoughtFree);
    slot.FreeSpCount.Add(-1);
  }
  // One balance takes both cost and win. With 5 real, cost 10 and win 30, the real balance stays 5
  // and the other gains 20.
  if (slot.RealBalance.Get() >= price.cost) {
    slot.RealBalance.Add(win - price.cost);
  } else {
    slot.Balance.Add(win - price.cost);
  }
  slot.Status.Set(series.stage);
  slot.SpinBalance.Add(price.cost);
  slot.SpinCount.Add(1);
  if (win > 0) {
    slot.WinBalance.Add(win);
    slot.WinCount.Add(1);
  }
  // The next PriceChecked reads this back as the bet to compare with.
  slot.Bet.Set(price.bet);
}

utils::Status ChooseSeriesMode(logic::Slot& slot, const engine::Model& model,
                               int64_t mode, engine::Series& series) {
  // Taken before ChooseMode, which is handed the series to change.
  const bool waiting = series.waiting > 0;
  utils::Status s = engine::ChooseMode(model, mode, series);
  if (!s.ok()) return s;
  if (waiting) {
    slot.Select.Set(mode);
    slot.FgCount.Set(series.spinsLeft);
  }
  slot.roundSelected = static_cast<int32_t>(mode);  // recorded with the round
  slot.Status.Set(config::kModeChosen);
  return utils::Status::Ok();
}

void LogRefusedSpin(const utils::Status& why) {
  FLOG_ERROR("spin refused, the engine could not play it: ", why.message());
}

}  // namespace mosvek
