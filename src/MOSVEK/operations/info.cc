// The read-mostly operations: game info, free-game info and the heartbeat.
#include <string>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/bet_info.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/play.h"
#include "src/MOSVEK/operations/session_access.h"
#include "src/MOSVEK/operations/spin_price.h"

namespace mosvek {
namespace {

// Reported for every session, including those on a wallet, whose currency comes from the slot
// instead of the constant below.
constexpr double kCurrencyRate = 1.0;
constexpr std::string_view kCurrency = "USD";

// Bought bonuses the player can no longer pay for are dropped, together with
// the pending trigger spin they would have started.
// Returns whether it dropped any. REQUIRES: the session lock is held.
bool cancelUnaffordablePurchases(logic::Slot& slot) {
  const int64_t count = slot.FreeSpCount.Get();
  if (count <= 0) return false;
  // Price of all pending purchases together: two at bet 2 with a bonus factor of 100 need 400. It
  // is all or nothing, so both are dropped even if one could still be paid.
  const double allBuyCost =
      slot.Bet.Get() * kBuyBonus * static_cast<double>(count);
  // The balances are not added up: 250 and 250 do not cover 400, while exactly 400 in either one
  // keeps the purchases.
  if (allBuyCost > slot.RealBalance.Get() && allBuyCost > slot.Balance.Get()) {
    slot.FreeSpCount.Set(0);
    // Other spin types stay, so a series that is already running keeps its own type.
    if (slot.SpinType.Get() == kBoughtTrigger) slot.SpinType.Set(kBaseSpin);
    return true;
  }
  return false;
}

// These replies have no error field: a store failure is only counted.
void noteStoreFailure(SessionAccess access) {
  if (access == SessionAccess::kUnavailable ||
      access == SessionAccess::kUnknown) {
    StoreFailureCode(access);
  }
}

}  // namespace

// Unlike the other two handlers here, this one can change the session, by dropping purchases.
slot::GetInfoRet GetInfo(const utils::Header& header, const slot::GetInfoReq&) {
  slot::GetInfoRet ret;
  const SessionAccess access = AccessSession(
      header, {"GetInfo uid error \n", GameTypeLog::kWithTypes},
      [&](logic::Slot& slot, const Player& player) {
        // Starting from an empty reply makes the callback repeatable without leftovers from an
        // earlier run.
        ret.Clear();
        ret.set_rate(kCurrencyRate);
        ret.set_currency(slot.OnWallet() ? slot.currency
                                         : std::string(kCurrency));
        const bool cancelled = cancelUnaffordablePurchases(slot);
        ret.set_buybonus(kBuyBonus);
        ret.set_balance(slot.GetBalance());
        ret.set_bet(slot.Bet.Get());
        // Despite the field name this is FgCount, the free spins left, not FreeSpCount, which
        // counts purchases.
        ret.set_freespcount(slot.FgCount.Get());
        ret.set_uid(player.uid);
        ret.set_pic(slot.Pic.Get());
        ret.set_betinfo(std::string(kBetInfo));
        ret.set_select(static_cast<int32_t>(slot.Select.Get()));
        ret.set_customdata(slot.Data.Get());
        // Tells the access whether the session was changed.
        return cancelled;
      });
  // The callback may have filled the reply before the access failed, so a partial result is wiped.
  if (access != SessionAccess::kDone) ret.Clear();
  noteStoreFailure(access);
  return ret;
}

slot::GetFreeInfoRet GetFreeInfo(const utils::Header& header,
                                 const slot::GetFreeInfoReq&) {
  slot::GetFreeInfoRet ret;
  const SessionAccess access = AccessSession(
      header, {"GetInfo uid error \n", GameTypeLog::kPlain},
      [&](logic::Slot& slot, const Player&) {
        ret.Clear();
        // Without a series the access still succeeds, and the client gets an empty reply.
        if (slot.Status.Get() <= config::kNoSeries) return false;
        json::CustomData doc;
        const std::string& data = slot.Data.Get();
        // Empty data is not an error: doc then keeps its defaults. A parse failure is logged and
        // the reply is still built.
        if (!data.empty() && !json::UnmarshalJSON(data, &doc).ok()) {
          FLOG_ERROR("unmarshal customData error");
        }
        json::Images images;
        images.Si = doc.SpinImage;
        std::string spinList;
        if (json::MarshalJSON(images, &spinList)) {
          ret.set_spinlist(std::move(spinList));
        } else {
          FLOG_ERROR("spinImages MarshalJSON err");
        }
        ret.set_bet(slot.Bet.Get());
        ret.set_balance(slot.Balance.Get());
        ret.set_orderid(slot.OrderID.Get());
        ret.set_status(static_cast<int32_t>(slot.Status.Get()));
        // The spin counts of both modes are sent only while the choice is open; otherwise the two
        // fields stay unset.
        if (slot.Status.Get() == config::kModeAwaited) {
          ret.set_stickyspins(SeriesSpins(doc, config::kStickyMode));
          ret.set_rainingspins(SeriesSpins(doc, config::kRainingMode));
        }
        return false;
      });
  if (access != SessionAccess::kDone) ret.Clear();
  noteStoreFailure(access);
  return ret;
}

// The reply is the same whether or not the session could be reached.
slot::HeartRet Heart(const utils::Header& header, const slot::HeartReq&) {
  slot::HeartRet ret;
  ret.mutable_info();  // always present, always empty
  // The access itself refreshes the session's idle time; the code is 0.
  noteStoreFailure(
      AccessSession(header, {"Spin uid error \n"},
                    [](logic::Slot&, const Player&) { return false; }));
  return ret;
}

}  // namespace mosvek
