// The money and the state of a spin and of a mode choice, one path for the
// server's operations and the simulator: whether a spin may be played and
// what it costs, the engine core's spin, and the session's balances,
// counters and series after it. The operations add the wire (the reply's
// image, the stored document); the simulator plays without it.
//
//   const Priced p = PriceChecked(slot, bet, gameType, /*checkBalance=*/true);
//   if (!p.price) return refuse(p.refusal);
//   utils::Expected<engine::Result> r =
//       PlayPriced(*LoadedModel(), slot, *p.price, series, rng, image);
//   if (!r.ok()) return refuse("server.cfg");  // nothing changed
//   SettleSpin(slot, *p.price, series, *r);
//
// REQUIRES for everything taking a session: its lock is held.
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_SETTLEMENT_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_SETTLEMENT_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/game/logic/slot.h"
#include "lib/game/rtp/rtp.h"
#include "lib/utils/status.h"
#include "src/MOSVEK/engine/core.h"
#include "src/MOSVEK/engine/document.h"
#include "src/MOSVEK/operations/spin_price.h"

namespace mosvek {

// The core's model of the loaded maths, made again on this thread whenever
// other maths are installed; a failure names what the core cannot play.
const utils::Expected<engine::Model>& LoadedModel();

// A spin's price, or the reply code that refuses it.
struct Priced {
  std::optional<SpinPrice> price;
  std::string_view refusal;  // set when `price` is not
};

// The checks a spin passes before anything is drawn or charged (the loaded
// maths among them: LoadedModel() is ok when a price is given), and its
// price; nothing is changed. The balance is checked when `checkBalance` (a
// wallet checks its own). `gameType` names the game in warnings.
Priced PriceChecked(const logic::Slot& slot, double bet,
                    std::string_view gameType, bool checkBalance);

// The session's series: its free-spin document read, with its count of free
// spins left and its stage. A document that does not read is logged and
// what was read before the error is kept, as the session always has; one
// that cannot be played (a remembered wild outside the grid) fails.
utils::Expected<engine::StoredSeries> SessionSeries(const logic::Slot& slot);

// Plays the spin `price` asks for from `series` with the session's
// return-to-player factor; on success `series` and `image` hold its outcome
// and the session's spin type is the price's. On failure (logged) nothing
// changed.
template <class Rng>
utils::Expected<engine::Result> PlayPriced(const engine::Model& model,
                                           logic::Slot& slot,
                                           const SpinPrice& price,
                                           engine::Series& series, Rng& rng,
                                           engine::Image& image);

// Settles a played spin into the session: its series counters, the cost
// (on the first balance that covers it, else the play balance) and the win,
// the spin counters and the bet.
void SettleSpin(logic::Slot& slot, const SpinPrice& price,
                const engine::Series& series, const engine::Result& played);

// Takes up the waiting series in `mode` (1 sticky wilds, else raining
// wilds): the session's mode, free spins and stage. Fails, changing
// nothing, when no series waits.
utils::Status ChooseSeriesMode(logic::Slot& slot, const engine::Model& model,
                               int64_t mode, engine::Series& series);

// Logs a core failure that refused a spin.
void LogRefusedSpin(const utils::Status& why);

template <class Rng>
utils::Expected<engine::Result> PlayPriced(const engine::Model& model,
                                           logic::Slot& slot,
                                           const SpinPrice& price,
                                           engine::Series& series, Rng& rng,
                                           engine::Image& image) {
  utils::Expected<engine::Result> r = engine::PlaySpin(
      model, {price.stype, price.bet, rtp::GetRtp(slot)}, series, rng, image);
  if (!r.ok()) {
    LogRefusedSpin(r.status());
    return r;
  }
  slot.SpinType.Set(price.spinType);
  return r;
}

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_SETTLEMENT_H_
