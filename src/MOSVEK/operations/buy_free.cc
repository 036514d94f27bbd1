// The bonus purchase: recorded here, charged by the spin that plays it.
#include <cmath>
#include <cstdint>
#include <string>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/money.h"
#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/play.h"
#include "src/MOSVEK/operations/reply_codes.h"
#include "src/MOSVEK/operations/session_access.h"
#include "src/MOSVEK/operations/spin_price.h"

namespace mosvek {
namespace {

// Whether the purchase can be recorded at all. A pending purchase, a waiting
// series and the free spins are all paid at the session bet, which a
// purchase overwrites, so while that bet is held only a purchase at that
// same bet (as it would be stored, rounded) is taken.
// REQUIRES: the session lock is held.
bool acceptablePurchase(const logic::Slot& slot, const slot::BuyFreeReq& in) {
  if (in.count() <= 0 || !PlayableBet(in.bet())) return false;
  const SpinState state{slot.FreeSpCount.Get(), slot.FgCount.Get(),
                        slot.SpinType.Get(), slot.Bet.Get(), slot.Status.Get()};
  return !BetHeld(state) || utils::ParseFloat64(in.bet()) == state.bet;
}

// Records the purchase when one balance covers its price; returns whether
// it did. Nothing is charged here. REQUIRES: the session lock is held.
bool recordPurchase(logic::Slot& slot, const slot::BuyFreeReq& in) {
  const double price = static_cast<double>(in.count()) * in.bet() * kBuyBonus;
  if (!(slot.RealBalance.Get() >= price || slot.Balance.Get() >= price)) {
    return false;
  }
  slot.FreeSpCount.Add(in.count());
  slot.roundBought += in.count();  // recorded with the round that follows
  slot.Bet.Set(in.bet());
  // A running series is played as it started; the purchase waits for its end.
  if (slot.FgCount.Get() <= 0) slot.SpinType.Set(kBoughtTrigger);
  return true;
}

// A won series waits for its mode, or free spins remain.
// REQUIRES: the session lock is held.
bool SeriesPending(const logic::Slot& slot) {
  return slot.Status.Get() == config::kModeAwaited || slot.FgCount.Get() > 0;
}

}  // namespace

bool PurchaseBonus(logic::Slot& slot, const slot::BuyFreeReq& in,
                   slot::BuyFreeRet& ret) {
  ret.set_buybonus(kBuyBonus);
  if (in.buybonus() != kBuyBonus) {  // also refuses a not-a-number
    FLOG_ERROR("BuyBonus error \n");
    return false;
  }
  bool recorded = false;
  if (in.count() > 0 && PlayableBet(in.bet()) && SeriesPending(slot)) {
    // A bought trigger while a series waits or runs would start a second
    // series on the same document, paid at the last trigger's scatters.
    ret.set_err(code::kSeriesWaiting);
  } else {
    recorded = acceptablePurchase(slot, in) && recordPurchase(slot, in);
  }
  ret.set_bet(slot.Bet.Get());
  ret.set_count(slot.FreeSpCount.Get());
  return recorded;
}

slot::BuyFreeRet BuyFree(const utils::Header& header,
                         const slot::BuyFreeReq& in) {
  return RunOnSession<slot::BuyFreeRet>(
      header, {"uid error \n", GameTypeLog::kPlain}, "buyFree", in,
      [&](logic::Slot& slot, const Player&, slot::BuyFreeRet& ret) {
        return PurchaseBonus(slot, in, ret);
      });
}

}  // namespace mosvek
