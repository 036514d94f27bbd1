// The bonus purchase: recorded here, charged by the spin that plays it.
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lib/game/logic/registry.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/method/mosvek/operations.h"
#include "src/MOSVEK/method/mosvek/play.h"
#include "src/MOSVEK/method/mosvek/session_access.h"
#include "src/MOSVEK/method/mosvek/spin_price.h"

namespace mosvek {
namespace {

// Whether the purchase can be recorded at all. Free spins are played at the
// session bet, which a purchase overwrites, so while a series runs only a
// purchase at that same bet is taken. REQUIRES: the session lock is held.
bool acceptablePurchase(const logic::Slot& slot, const slot::BuyFreeReq& in) {
  if (in.count() <= 0 || !PlayableBet(in.bet())) return false;
  return slot.FgCount.Get() <= 0 || in.bet() == slot.Bet.Get();
}

// Records the purchase when one balance covers its price. Nothing is
// charged here. REQUIRES: the session lock is held.
void recordPurchase(logic::Slot& slot, const slot::BuyFreeReq& in) {
  const double price = static_cast<double>(in.count()) * in.bet() * kBuyBonus;
  if (!(slot.RealBalance.Get() >= price || slot.Balance.Get() >= price)) return;
  slot.FreeSpCount.Add(in.count());
  slot.Bet.Set(in.bet());
  // A running series is played as it started; the purchase waits for its end.
  if (slot.FgCount.Get() <= 0) slot.SpinType.Set(kBoughtTrigger);
}

}  // namespace

void PurchaseBonus(logic::Slot& slot, const slot::BuyFreeReq& in,
                   slot::BuyFreeRet& ret) {
  ret.set_buybonus(kBuyBonus);
  if (in.buybonus() != kBuyBonus) {  // also refuses a not-a-number
    FLOG_ERROR("BuyBonus error \n");
    return;
  }
  if (acceptablePurchase(slot, in)) recordPurchase(slot, in);
  ret.set_bet(slot.Bet.Get());
  ret.set_count(slot.FreeSpCount.Get());
}

slot::BuyFreeRet BuyFree(const utils::Header& header,
                         const slot::BuyFreeReq& in) {
  slot::BuyFreeRet ret;
  std::optional<GameSession> session =
      OpenGameSession(header, "uid error \n", GameTypeLog::kPlain);
  if (!session) return ret;
  PurchaseBonus(*session->slot, in, ret);
  if (in.buybonus() != kBuyBonus) return ret;
  session->lock.unlock();
  session->slot->SaveUserData();
  return ret;
}

}  // namespace mosvek
