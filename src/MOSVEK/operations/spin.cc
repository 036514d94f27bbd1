// The spin operation: checks the player, prices the spin, has the engine play
// it and settles the result into the session.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/game/payments/payments.h"
#include "lib/game/wallet/protocol.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/draws.h"
#include "lib/slots/random/random.h"
#include "lib/utils/order_id.h"
#include "lib/utils/round_id.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/wire.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/play.h"
#include "src/MOSVEK/operations/reply_codes.h"
#include "src/MOSVEK/operations/rounds.h"
#include "src/MOSVEK/operations/session_access.h"
#include "src/MOSVEK/operations/settlement.h"
#include "src/MOSVEK/operations/spin_price.h"

namespace mosvek {
namespace {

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

// The checks a spin passes before anything is drawn or charged, and its
// price; nullopt, with `ret.err` set and nothing changed, when it is
// refused. The balance is checked when `checkBalance` (a wallet checks its
// own). REQUIRES: the session lock is held.
std::optional<SpinPrice> checkSpin(const logic::Slot& slot,
                                   const slot::SpinReq& in,
                                   std::string_view gameType,
                                   slot::SpinRet& ret, bool checkBalance) {
  Priced p = PriceChecked(slot, in.bet(), gameType, checkBalance);
  if (!p.price) ret.set_err(std::string(p.refusal));
  return p.price;
}

// The image of one spin; the largest (its wins) is kept per thread rather
// than built on each spin's stack.
engine::Image& spinImage() {
  thread_local const std::unique_ptr<engine::Image> image =
      std::make_unique<engine::Image>();
  return *image;
}

// PlaySpin, also telling `played` (when given) the spin's price and win.
// REQUIRES: the session lock is held.
bool playSpin(logic::Slot& slot, const slot::SpinReq& in, std::string_view uid,
              std::string_view gameType, slots::random::IRandom& random,
              slot::SpinRet& ret, PlayedSpin* played) {
  const std::optional<SpinPrice> checked =
      checkSpin(slot, in, gameType, ret, /*checkBalance=*/true);
  if (!checked) return false;
  const SpinPrice& price = *checked;
  utils::Expected<engine::StoredSeries> stored = SessionSeries(slot);
  if (!stored.ok()) {
    LogRefusedSpin(stored.status());
    ret.set_err(code::kConfig);
    return false;
  }
  engine::Series& series = stored->series;
  const bool wasFree = series.spinsLeft > 0;
  engine::Image& image = spinImage();
  const engine::Model& model = *LoadedModel();
  const utils::Expected<engine::Result> r =
      PlayPriced(model, slot, price, series, random, image);
  if (!r.ok()) {
    ret.set_err(code::kConfig);
    return false;
  }
  // The wire: the reply's image, and the stored document when the series
  // moved.
  json::Images shown;
  shown.Si.MarkPresent();
  shown.Si.push_back(engine::WireImage(model.maths(), *r->reels, image));
  if (!json::MarshalJSON(shown, ret.mutable_spinlist())) {
    FLOG_ERROR("bug MarshalJSON spinList");
    ret.clear_spinlist();
  }
  engine::KeepTriggers(*r, wasFree, r->seriesWon ? shown.Si.front() : nullptr,
                       stored->triggers);
  std::string document;
  if (json::MarshalJSON(engine::WireDocument(series, stored->triggers),
                        &document)) {
    slot.Data.Set(document);
  } else {
    FLOG_ERROR("bug MarshalJSON cdata");
  }
  SettleSpin(slot, price, series, *r);
  ret.set_free(static_cast<int32_t>(series.spinsLeft));
  ret.set_orderid(utils::GenOrderID(uid));
  ret.set_mul(r->mul);
  ret.set_maxwin(r->maxWin);
  if (played != nullptr) *played = {price, r->win};
  ret.set_bet(static_cast<float>(price.bet));
  ret.set_balance(slot.GetBalance());
  return true;
}

// What a spin's access did.
struct SpinOutcome {
  std::optional<PlayedSpin> played;
  std::string uid, gameType;
};

// Plays the round under the session lock, drawing from `random` when given,
// else from the streams the engine's request names (the session's
// operator, random type 2), and records it with `roundId` (a new one when
// empty) and, on a wallet, its debit `debitTx` (none when empty) and its
// credit. Returns whether it was played. REQUIRES: the session lock is held.
bool playRound(logic::Slot& slot, const Player& player, const slot::SpinReq& in,
               slots::random::IRandom* random, const std::string& roundId,
               const std::string& debitTx, slot::SpinRet& ret,
               SpinOutcome& out) {
  // A store that keeps rounds beside the sessions archives them too.
  const bool archive = !store::DefaultStore().KeepsRoundsInCopy();
  ret.Clear();
  out.played.emplace();
  const std::string start = StartState(slot, in.bet());
  const int64_t mode = slot.Select.Get();
  std::string draws;
  slots::random::Random streams(slot.Ops.Get(), false, true);
  slots::random::DrawRecorder recorder(random != nullptr ? *random : streams,
                                       draws);
  if (!playSpin(slot, in, player.uid, player.gameType, recorder, ret,
                &*out.played)) {
    out.played.reset();
    return false;
  }
  ret.set_roundid(roundId.empty() ? utils::NewRoundId() : roundId);
  std::vector<slot::WalletTx> wallet;
  if (slot.OnWallet()) {
    if (!debitTx.empty()) {
      wallet.push_back(WalletTxOf(logic::WalletTask::kDebit, debitTx,
                                  out.played->price.cost, "done"));
    }
    // Every round is credited, a loss with 0, so the operator can close it.
    const std::string creditTx = payments::CreditTx(ret.roundid());
    const double win = out.played->win;
    wallet.push_back(
        WalletTxOf(logic::WalletTask::kCredit, creditTx, win, "pending"));
    const int64_t now = payments::NowMs();
    slot.walletTasks.Add(
        {logic::WalletTask::kCredit, creditTx, ret.roundid(), win, now, 0});
    slot.walletDueMs = payments::NextDue(slot.walletTasks, now);
  }
  RecordRound(slot, start, std::move(draws), mode, *out.played, ret, archive,
              wallet);
  out.uid = player.uid;
  out.gameType = player.gameType;
  return true;
}

// Counts and logs a committed round.
void noteRound(const SpinOutcome& out, const slot::SpinRet& ret) {
  // Counted once the spin is committed: a run repeated because another
  // instance changed the session meanwhile is not counted twice.
  if (!out.played) return;
  countSpin(out.played->price, out.played->win);
  metrics::Server().rounds.Inc();
  LogRound(out.gameType, out.uid, *out.played, ret);
}

// The reply of an access that did not reach its change, or that a key
// answered; false when the access ran its change (kDone).
bool answerAccess(SessionAccess access, slot::SpinRet& ret) {
  switch (access) {
    case SessionAccess::kDone:
      return false;
    case SessionAccess::kReplayed:
    case SessionAccess::kKeyRefused:
    case SessionAccess::kKeyBusy:
      break;  // the reply is set
    case SessionAccess::kNoPlayer:
      ret.set_err(code::kBadBet);
      break;
    case SessionAccess::kBadToken:
      ret.set_err(code::kBadToken);
      break;
    case SessionAccess::kUnavailable:
    case SessionAccess::kUnknown:
      ret.Clear();
      ret.set_err(std::string(StoreFailureCode(access)));
      break;
  }
  return true;
}

// The reply code of a debit the wallet refused: "server.bz" for missing
// funds, a code of its own for the other refusals; empty for an error that
// is no refusal (the debit's outcome is then unclear).
std::string_view refusalCode(std::string_view error) {
  if (error == wallet::kInsufficientFunds) return code::kNoMoney;
  if (error == wallet::kPlayerBlocked) return code::kWalletBlocked;
  if (error == wallet::kLimitReached) return code::kWalletLimit;
  return {};
}

// A spin of a player on an operator's wallet. The debit is recorded with
// the session before it is sent, so that whatever happens next (no answer,
// a crash) it is either settled into a round or rolled back; the round and
// its credit are committed together; the credit is then sent, and sent
// again by the wallet worker until the wallet acknowledges it.
slot::SpinRet walletSpin(const utils::Header& header, const slot::SpinReq& in,
                         slots::random::IRandom* random) {
  slot::SpinRet ret;
  store::SessionStore& sessions = store::DefaultStore();
  const AccessRules rules{"Spin uid error \n"};
  enum class Owed { kNothing, kSettleFirst, kDebitInFlight };
  Owed owed = Owed::kNothing;
  bool costs = false;
  std::string roundId, debitTx, op, player, currency, uid, gameType;
  double cost = 0;
  for (int attempt = 0;; ++attempt) {
    // Checks the spin as it would be played and records its debit.
    const SessionAccess a = AccessSessionOnce(
        header, rules, "spin", in, ret,
        [&](logic::Slot& slot, const Player& who) {
          ret.Clear();
          owed = Owed::kNothing;
          costs = false;
          uid = who.uid;
          gameType = who.gameType;
          if (!slot.OnWallet()) {
            ret.set_err(code::kWallet);
            return false;
          }
          if (!slot.walletTasks.empty()) {
            owed = slot.walletTasks.Find(logic::WalletTask::kDebit) != nullptr
                       ? Owed::kDebitInFlight
                       : Owed::kSettleFirst;
            return false;
          }
          const std::optional<SpinPrice> price =
              checkSpin(slot, in, who.gameType, ret, /*checkBalance=*/false);
          if (!price || price->cost <= 0) return false;
          costs = true;
          cost = price->cost;
          roundId = utils::NewRoundId();
          debitTx = payments::DebitTx(roundId);
          op = slot.Ops.Get();
          player = slot.Opid.Get();
          currency = slot.currency;
          const int64_t now = payments::NowMs();
          slot.walletTasks.Add(
              {logic::WalletTask::kDebit, debitTx, roundId, cost, now, 0});
          slot.walletDueMs = payments::NextDue(slot.walletTasks, now);
          return true;
        },
        /*keep=*/false);
    if (answerAccess(a, ret) || !ret.err().empty()) return ret;
    if (owed == Owed::kDebitInFlight) {
      ret.set_err(code::kWalletBusy);
      return ret;
    }
    if (owed == Owed::kNothing) break;
    // The last round's credit (or a rollback) first, so that the wallet
    // sees every round closed before the next one's debit.
    const payments::Settled settled =
        payments::SettleOwed(sessions, gameType, uid);
    if (attempt > 0 || !settled.clear) {
      ret.set_err(settled.storeAnswered ? code::kWallet
                                        : std::string(StoreFailureCode(
                                              SessionAccess::kUnavailable)));
      return ret;
    }
  }

  double balanceAfterDebit = 0;
  if (costs) {
    const wallet::CallResult r = payments::Wallet()->Debit(
        {op, player, debitTx, roundId, cost, currency});
    payments::NoteReachable(r.answered, r.problem);
    const std::string_view refusal =
        r.answered ? refusalCode(r.reply.error) : std::string_view();
    if (r.answered && r.reply.error.empty()) {
      balanceAfterDebit = r.reply.balance;
    } else {
      // Refused: nothing was taken, the debit goes. Unclear: it may have
      // been taken, so it is cancelled by a rollback, sent until the
      // wallet acknowledges it.
      const bool refused = !refusal.empty();
      if (!refused) {
        FLOG_WARNF("wallet debit %s of round %s for %s unclear: %s", debitTx,
                   roundId, uid,
                   r.answered ? "error " + r.reply.error : r.problem);
      }
      const SessionAccess undo =
          AccessSession(header, rules, [&](logic::Slot& slot, const Player&) {
            logic::WalletTask* t =
                slot.walletTasks.FindTx(debitTx, logic::WalletTask::kDebit);
            if (t == nullptr) return false;
            if (refused) {
              slot.walletTasks.Remove(debitTx, logic::WalletTask::kDebit);
            } else {
              t->kind = logic::WalletTask::kRollback;
            }
            slot.walletDueMs =
                payments::NextDue(slot.walletTasks, payments::NowMs());
            return true;
          });
      if (!refused && undo == SessionAccess::kDone) {
        payments::SettleOwed(sessions, gameType, uid);
      }
      ret.Clear();
      ret.set_err(std::string(refused ? refusal : code::kWallet));
      return ret;
    }
  }

  // Plays and settles the round with its credit, unless the debit was
  // rolled back meanwhile (past its deadline).
  SpinOutcome out;
  const SessionAccess played = AccessSessionOnce(
      header, rules, "spin", in, ret,
      [&](logic::Slot& slot, const Player& who) {
        out.played.reset();
        if (costs) {
          if (slot.walletTasks.FindTx(debitTx, logic::WalletTask::kDebit) ==
              nullptr) {
            ret.Clear();
            ret.set_err(code::kWallet);
            return false;
          }
          slot.walletTasks.Remove(debitTx, logic::WalletTask::kDebit);
          // Another request (a purchase, a mode choice) may have changed
          // what this spin is since its stake was priced: then the stake
          // goes back and nothing is played.
          const std::optional<SpinPrice> now =
              checkSpin(slot, in, who.gameType, ret, /*checkBalance=*/false);
          if (!now || now->cost != cost) {
            const std::string err =
                now ? std::string(code::kWalletBusy) : ret.err();
            slot.walletTasks.Add({logic::WalletTask::kRollback, debitTx,
                                  roundId, cost, payments::NowMs(), 0});
            slot.walletDueMs =
                payments::NextDue(slot.walletTasks, payments::NowMs());
            ret.Clear();
            ret.set_err(err);
            return true;
          }
          // The wallet's balance before the stake: the spin charges it and
          // pays its win on it, so the reply shows the wallet's balance
          // once the credit is in.
          slot.Balance.Set(0);
          slot.RealBalance.Set(balanceAfterDebit + cost);
        }
        if (playRound(slot, who, in, random, roundId, costs ? debitTx : "", ret,
                      out)) {
          return true;
        }
        if (costs) {
          // Not playable after all: the stake goes back.
          const std::string err = ret.err();
          slot.walletTasks.Add({logic::WalletTask::kRollback, debitTx, roundId,
                                cost, payments::NowMs(), 0});
          slot.walletDueMs =
              payments::NextDue(slot.walletTasks, payments::NowMs());
          ret.Clear();
          ret.set_err(err);
          return true;
        }
        return false;
      });
  if (answerAccess(played, ret)) return ret;
  noteRound(out, ret);
  // Sends the credit now; the worker sends it again if this does not reach
  // the wallet.
  payments::SettleOwed(sessions, gameType, uid);
  return ret;
}

// The operation, drawing from `random` when given.
slot::SpinRet spinOperation(const utils::Header& header,
                            const slot::SpinReq& in,
                            slots::random::IRandom* random) {
  if (payments::Wallet() != nullptr &&
      utils::GetUid(header).find(':') != std::string::npos) {
    return walletSpin(header, in, random);
  }
  slot::SpinRet ret;
  SpinOutcome out;
  const SessionAccess access = AccessSessionOnce(
      header, {"Spin uid error \n"}, "spin", in, ret,
      [&](logic::Slot& slot, const Player& player) {
        if (slot.OnWallet()) {
          // Its money is the wallet's, which this server does not reach.
          ret.Clear();
          ret.set_err(code::kWallet);
          return false;
        }
        return playRound(slot, player, in, random, "", "", ret, out);
      });
  if (!answerAccess(access, ret)) noteRound(out, ret);
  return ret;
}

}  // namespace

bool PlaySpin(logic::Slot& slot, const slot::SpinReq& in, std::string_view uid,
              std::string_view gameType, slots::random::IRandom& random,
              slot::SpinRet& ret, PlayedSpin* played) {
  return playSpin(slot, in, uid, gameType, random, ret, played);
}

slot::SpinRet Spin(const utils::Header& header, const slot::SpinReq& in) {
  return spinOperation(header, in, nullptr);
}

slot::SpinRet SpinWith(const utils::Header& header, const slot::SpinReq& in,
                       slots::random::IRandom& random) {
  return spinOperation(header, in, &random);
}

}  // namespace mosvek
