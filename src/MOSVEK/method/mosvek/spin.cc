// The spin operation: checks the player, prices the spin, has the engine play
// it and settles the result into the session.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/draws.h"
#include "lib/slots/random/random.h"
#include "lib/utils/order_id.h"
#include "lib/utils/round_id.h"
#include "pb/slotLogic/spin_logic.pb.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/method/handle/spin_logic.h"
#include "src/MOSVEK/method/mosvek/operations.h"
#include "src/MOSVEK/method/mosvek/play.h"
#include "src/MOSVEK/method/mosvek/rounds.h"
#include "src/MOSVEK/method/mosvek/session_access.h"
#include "src/MOSVEK/method/mosvek/spin_price.h"

namespace mosvek {
namespace {

// The engine's request for this spin. REQUIRES: the session lock is held.
spin::SpinLogicReq logicRequest(const logic::Slot& slot,
                                const slot::SpinReq& in, const SpinPrice& price,
                                int64_t fgCount) {
  spin::SpinLogicReq req;
  req.set_bet(price.bet);
  req.set_mode(in.mode());
  req.set_select(static_cast<int32_t>(slot.Select.Get()));
  req.set_balance(slot.GetBalance());
  req.set_fgcount(static_cast<int32_t>(fgCount));
  req.set_data(slot.Data.Get());
  req.set_stype(static_cast<int32_t>(price.stype));
  // An empty text is the field's default: setting it would only allocate.
  if (!slot.Ops.Get().empty()) req.set_ops(slot.Ops.Get());
  req.set_istest(false);
  req.set_randomtype(2);
  return req;
}

// Stores the engine's result and pays it. A cost the first balance covers
// is settled there, anything else on the play balance.
// REQUIRES: the session lock is held.
void settle(logic::Slot& slot, const SpinPrice& price,
            const spin::SpinLogicRet& result) {
  const double win = result.win();
  slot.Data.Set(result.data());
  slot.FgCount.Set(result.fgcount());
  if (price.isBuy) {
    slot.SpinType.Set(kBoughtFree);
    slot.FreeSpCount.Add(-1);
  }
  if (slot.RealBalance.Get() >= price.cost) {
    slot.RealBalance.Add(win - price.cost);
  } else {
    slot.Balance.Add(win - price.cost);
  }
  slot.Status.Set(result.status());
  slot.SpinBalance.Add(price.cost);
  slot.SpinCount.Add(1);
  if (win > 0) {
    slot.WinBalance.Add(win);
    slot.WinCount.Add(1);
  }
  slot.Bet.Set(price.bet);
}

// Counts a committed spin and its money (live return to player = win / bet).
void countSpin(const SpinPrice& price, double win) {
  static metrics::Counter& base = metrics::Server().spins.With({"base"});
  static metrics::Counter& free = metrics::Server().spins.With({"free"});
  static metrics::Counter& bought = metrics::Server().spins.With({"bought"});
  if (price.isBuy) {
    bought.Inc();
  } else if (price.stype == kBaseSpin) {
    base.Inc();
  } else {
    free.Inc();
  }
  metrics::Server().bet.Inc(price.cost);
  metrics::Server().win.Inc(win);
}

// PlaySpin, also telling `played` (when given) the spin's price and win.
// REQUIRES: the session lock is held.
bool playSpin(logic::Slot& slot, const slot::SpinReq& in, std::string_view uid,
              std::string_view gameType, slots::random::IRandom& random,
              slot::SpinRet& ret, handle::SpinObserver* observer,
              PlayedSpin* played) {
  if (!PlayableBet(in.bet())) {
    FLOG_WARNF("spin bet error %s %f", gameType, in.bet());
    ret.set_err("server.bhf");
    return false;
  }
  if (slot.Status.Get() == config::kModeAwaited) {
    // A won series is played with the scatters and reels of the spin that
    // won it; a second trigger now would overwrite them in the document.
    ret.set_err("server.series");
    return false;
  }
  if (!config::EngineReady()) {
    FLOG_ERROR("spin refused, the game configuration cannot be played: ",
               config::ConfigProblems().front());
    ret.set_err("server.cfg");
    return false;
  }
  const SpinState state{slot.FreeSpCount.Get(), slot.FgCount.Get(),
                        slot.SpinType.Get(), slot.Bet.Get(), slot.Status.Get()};
  const SpinPrice price = PriceSpin(in.bet(), state);
  if (price.buyBetMismatch) {
    FLOG_WARNF("buy bet err %s %f %f", gameType, in.bet(), state.bet);
  }
  if (price.betRefused) {
    // A pending purchase or a won series is priced and paid at its own bet.
    if (!price.buyBetMismatch) {
      FLOG_WARNF("spin bet held %s %f %f", gameType, in.bet(), state.bet);
    }
    ret.set_err("server.bhf");
    return false;
  }
  if (price.freeBetReplaced) {
    FLOG_WARNF("free bet err %f %f", in.bet(), state.bet);
  }
  if (price.cost > slot.RealBalance.Get() && price.cost > slot.Balance.Get()) {
    ret.set_err("server.bz");
    return false;
  }
  slot.SpinType.Set(price.spinType);
  spin::SpinLogicRet result = handle::SpinLogicRealAxis(
      config::LoadedMaths(), slot, logicRequest(slot, in, price, state.fgCount),
      random, observer);
  // The reply takes the images' text rather than a copy of it. An empty
  // text (a caller that reads the images as structures) is left at the
  // field's default, which setting it would allocate for.
  if (result.spinlist().empty()) {
    ret.clear_spinlist();
  } else {
    ret.set_spinlist(std::move(*result.mutable_spinlist()));
  }
  ret.set_free(result.fgcount());
  ret.set_orderid(utils::GenOrderID(uid));
  ret.set_mul(result.mul());
  ret.set_maxwin(result.maxwin());
  settle(slot, price, result);
  if (played != nullptr) *played = {price, result.win()};
  ret.set_bet(static_cast<float>(price.bet));
  ret.set_balance(slot.GetBalance());
  return true;
}

// The operation, drawing from `random` when given, else from the streams
// the engine's request names: the session's operator, random type 2.
slot::SpinRet spinOperation(const utils::Header& header,
                            const slot::SpinReq& in,
                            slots::random::IRandom* random) {
  slot::SpinRet ret;
  std::optional<PlayedSpin> played;
  std::string uid, gameType;
  // A store that keeps rounds beside the sessions archives them too.
  const bool archive = !store::DefaultStore().KeepsRoundsInCopy();
  const SessionAccess access = AccessSessionOnce(
      header, {"Spin uid error \n"}, "spin", in, ret,
      [&](logic::Slot& slot, const Player& player) {
        ret.Clear();
        played.emplace();
        const std::string start = StartState(slot, in.bet());
        const int64_t mode = slot.Select.Get();
        std::string draws;
        slots::random::Random streams(slot.Ops.Get(), false, true);
        slots::random::DrawRecorder recorder(
            random != nullptr ? *random : streams, draws);
        if (playSpin(slot, in, player.uid, player.gameType, recorder, ret,
                     nullptr, &*played)) {
          ret.set_roundid(utils::NewRoundId());
          RecordRound(slot, start, std::move(draws), mode, *played, ret,
                      archive);
          uid = player.uid;
          gameType = player.gameType;
          return true;
        }
        played.reset();
        return false;
      });
  switch (access) {
    case SessionAccess::kDone:
      // Counted once the spin is committed: a run repeated because another
      // instance changed the session meanwhile is not counted twice.
      if (played) {
        countSpin(played->price, played->win);
        metrics::Server().rounds.Inc();
        LogRound(gameType, uid, *played, ret);
      }
      break;
    case SessionAccess::kReplayed:
    case SessionAccess::kKeyRefused:
    case SessionAccess::kKeyBusy:
      break;  // the reply is set
    case SessionAccess::kNoPlayer:
      ret.set_err("server.bhf");
      break;
    case SessionAccess::kBadToken:
      ret.set_err("server.dlgq");
      break;
    case SessionAccess::kUnavailable:
    case SessionAccess::kUnknown:
      ret.Clear();
      ret.set_err(std::string(StoreFailureCode(access)));
      break;
  }
  return ret;
}

}  // namespace

bool PlaySpin(logic::Slot& slot, const slot::SpinReq& in, std::string_view uid,
              std::string_view gameType, slots::random::IRandom& random,
              slot::SpinRet& ret, handle::SpinObserver* observer,
              PlayedSpin* played) {
  return playSpin(slot, in, uid, gameType, random, ret, observer, played);
}

slot::SpinRet Spin(const utils::Header& header, const slot::SpinReq& in) {
  return spinOperation(header, in, nullptr);
}

slot::SpinRet SpinWith(const utils::Header& header, const slot::SpinReq& in,
                       slots::random::IRandom& random) {
  return spinOperation(header, in, &random);
}

}  // namespace mosvek
