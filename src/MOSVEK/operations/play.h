// The cores of the spin, mode-choice and purchase operations, after their
// player and token checks: what they do to one session. The operations call
// them under the session lock; the simulator calls them on sessions of its
// own, so its figures come from the code that takes players' money.
//
//   std::unique_lock<logic::Slot> lock(slot);
//   slot::SpinRet ret;
//   if (mosvek::PlaySpin(slot, req, uid, gameType, random, ret)) {
//     // settled: ret.balance() is the new balance
//   }
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_PLAY_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_PLAY_H_

#include <cstdint>
#include <string_view>

#include "lib/game/logic/slot.h"
#include "lib/slots/random/irandom.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/spin_price.h"

namespace mosvek {

// What a played spin was priced and won.
struct PlayedSpin {
  SpinPrice price;
  double win = 0;
};

// Prices one spin, has the engine play it with `random` and settles the
// result into `slot`, filling `ret`. Returns false, with only `ret.err` set
// and the session unchanged, when the spin is refused (bet, configuration,
// balance, a configuration or a stored series the engine cannot play).
// `uid` makes the order id, `gameType` names the game in warnings.
// REQUIRES: the session lock is held.
bool PlaySpin(logic::Slot& slot, const slot::SpinReq& in, std::string_view uid,
              std::string_view gameType, slots::random::IRandom& random,
              slot::SpinRet& ret, PlayedSpin* played = nullptr);

// Chooses the mode of the waiting free-spin series (1 sticky wilds, any
// other value raining wilds), filling `ret`; sets `ret.err` to "no free mode"
// and changes nothing when no series waits. REQUIRES: the session lock is
// held.
void SelectMode(logic::Slot& slot, const slot::PlayerSelectReq& in,
                slot::PlayerSelectRet& ret);

// The free spins SelectMode gives the waiting series of `doc` in mode
// `select`: the chosen mode's table entry for the series' scatter count, 0
// when the table lacks it or no series waits in `doc`.
int64_t SeriesSpins(const json::CustomData& doc, int32_t select);

// Records a purchase of `in.count()` bonuses at `in.bet()` when its
// `buyBonus` is the game's and a balance covers the price, filling `ret`;
// returns whether it was recorded (the session changed). Nothing is charged
// here. REQUIRES: the session lock is held.
bool PurchaseBonus(logic::Slot& slot, const slot::BuyFreeReq& in,
                   slot::BuyFreeRet& ret);

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_PLAY_H_
