#include "src/MOSVEK/operations/rounds.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "lib/game/store/record.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/draws.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/operations/operations.h"

namespace mosvek {
namespace {

std::string_view KindOf(const SpinPrice& price) {
  if (price.isBuy) return "bought";
  return price.stype == kBaseSpin ? "base" : "free";
}

std::string_view KindOf(int64_t stype) {
  if (stype == kBoughtTrigger) return "bought";
  return stype == kBaseSpin ? "base" : "free";
}

}  // namespace

void CompleteRound(slot::SpinLogData& r) {
  if (r.kind().empty()) r.set_kind(std::string(KindOf(r.spintype())));
  if (r.timems() == 0 && r.roundid().size() >= 13) {
    int64_t ms = 0;
    std::from_chars(r.roundid().data(), r.roundid().data() + 13, ms);
    r.set_timems(ms);
  }
  if (r.cost() == 0) {
    if (r.spintype() == kBoughtTrigger) r.set_cost(r.bet() * kBuyBonus);
    if (r.spintype() == kBaseSpin) r.set_cost(r.bet());
  }
  if (r.mathsdigest().empty()) {
    r.set_mathsdigest(config::LoadedDigest().substr(0, kKeptDigestDigits));
  }
}

std::string StartState(const logic::Slot& slot, double requestBet) {
  store::SessionRecord r = store::ToRecord(slot);
  // A spin at the session's bet is played at that bet whatever its kind:
  // the round's own bet says it, so the start need not.
  if (r.bet() == requestBet) r.clear_bet();
  // Secrets never leave the session; the totals, the order id and the
  // version are not read by a spin, and leaving them out keeps each kept
  // round small.
  r.clear_token();
  r.clear_optoken();
  r.clear_version();
  r.clear_spinbalance();
  r.clear_winbalance();
  r.clear_spincount();
  r.clear_wincount();
  r.clear_orderid();
  r.clear_isaddbalance();
  r.clear_roundbought();
  r.clear_roundselected();
  return r.SerializeAsString();
}

slot::WalletTx WalletTxOf(logic::WalletTask::Kind kind, const std::string& tx,
                          double amount, std::string_view state) {
  slot::WalletTx w;
  w.set_kind(std::string(logic::KindName(kind)));
  w.set_tx(tx);
  w.set_amount(amount);
  w.set_state(std::string(state));
  return w;
}

void RecordRound(logic::Slot& slot, const std::string& start,
                 std::string&& draws, int64_t mode, const PlayedSpin& played,
                 const slot::SpinRet& ret, bool archive,
                 const std::vector<slot::WalletTx>& wallet) {
  // The record kept with the session leaves out what CompleteRound
  // derives (kind, time, cost, and in this process's memory the maths
  // digest): ten rounds then fit in a session's 4 KB.
  slot::SpinLogData r;
  r.set_roundid(ret.roundid());
  r.set_bet(played.price.bet);
  r.set_win(played.win);
  r.set_balance(ret.balance());
  r.set_free(ret.free());
  r.set_spintype(played.price.stype);
  if (played.price.stype != kBaseSpin && !played.price.isBuy) {
    r.set_mode(static_cast<int32_t>(mode));
  }
  r.set_maxwin(ret.maxwin());
  r.set_bought(slot.roundBought);
  r.set_selected(slot.roundSelected);
  r.set_draws(std::move(draws));
  r.set_start(start);
  for (const slot::WalletTx& w : wallet) *r.add_wallet() = w;
  const std::string& digest = config::LoadedDigest();
  // Kept beside the session in a shared store, where instances with other
  // maths may read it; in memory, every round of a session was played with
  // the maths this process loaded.
  if (archive) r.set_mathsdigest(digest.substr(0, kKeptDigestDigits));
  slot.pending->round = r.SerializeAsString();
  if (archive) {
    CompleteRound(r);
    r.set_gametype(slot.dbo.GameType);
    r.set_uid(slot.dbo.Uid);
    r.set_ops(slot.Ops.Get());
    r.set_opid(slot.Opid.Get());
    r.set_orderid(ret.orderid());
    r.set_mul(ret.mul());
    r.set_spinlist(ret.spinlist());
    r.set_mathsdigest(digest);
    slot.pending->fullRound = r.SerializeAsString();
  }
  slot.roundBought = 0;
  slot.roundSelected = 0;
}

void LogRound(std::string_view gameType, std::string_view uid,
              const PlayedSpin& played, const slot::SpinRet& ret) {
  FLOG_INFOF("round %s %s %s %s bet %v cost %v win %v balance %v",
             ret.roundid(), gameType, uid, KindOf(played.price),
             played.price.bet, played.price.cost, played.win, ret.balance());
}

ReplayResult ReplayRound(const slot::SpinLogData& recorded) {
  ReplayResult out;
  slot::SpinLogData round = recorded;
  CompleteRound(round);
  const std::string& loaded = config::LoadedDigest();
  const std::string& digest = round.mathsdigest();
  out.digestDiffers = digest.empty() || loaded.size() < digest.size() ||
                      loaded.compare(0, digest.size(), digest) != 0;
  store::SessionRecord start;
  if (!start.ParseFromString(round.start())) {
    out.problem = "the start state does not read";
    return out;
  }
  const std::string uid = round.uid().empty() ? "replay" : round.uid();
  const std::string gameType = round.gametype().empty()
                                   ? std::string(config::kGameType)
                                   : round.gametype();
  std::shared_ptr<logic::Slot> slot = logic::Fresh(gameType, uid);
  std::lock_guard<logic::Slot> lock(*slot);
  store::FromRecord(start, *slot);
  if (start.bet() == 0) slot->Bet.Set(round.bet());
  slot::SpinReq in;
  in.set_bet(round.bet());
  slots::random::DrawPlayer draws(round.draws());
  slot::SpinRet ret;
  PlayedSpin played;
  bool settled = false;
  try {
    settled = PlaySpin(*slot, in, uid, gameType, draws, ret, &played);
  } catch (const slots::random::DrawsDoNotFit& e) {
    out.problem = std::string("the draws do not fit: ") + e.what();
    return out;
  } catch (const std::exception& e) {
    // A start state no session reaches (a tampered record) may stop the
    // engine; the verdict says so instead of the tool.
    out.problem = std::string("the round cannot be played: ") + e.what();
    return out;
  }
  out.spinList = ret.spinlist();
  auto differs = [&](const std::string& what) {
    out.problem = what;
    return out;
  };
  if (!settled) return differs("the spin is refused: " + ret.err());
  if (!draws.Finished()) return differs("recorded draws are left unused");
  if (!round.spinlist().empty() && round.spinlist() != ret.spinlist()) {
    return differs("the shown result differs");
  }
  if (played.win != round.win()) {
    return differs("the win differs: recorded " + flog::Sprint(round.win()) +
                   ", played " + flog::Sprint(played.win));
  }
  if (ret.balance() != round.balance()) {
    return differs("the balance differs: recorded " +
                   flog::Sprint(round.balance()) + ", played " +
                   flog::Sprint(ret.balance()));
  }
  if (played.price.cost != round.cost() ||
      KindOf(played.price) != round.kind() || ret.free() != round.free() ||
      ret.maxwin() != round.maxwin()) {
    return differs("the kind, cost, free spins left or cap differ");
  }
  out.reproduced = true;
  return out;
}

slot::SpinLogData ForRecall(std::string_view kept, std::string_view gameType,
                            std::string_view uid, bool forPlayer) {
  slot::SpinLogData r;
  if (!r.ParseFromArray(kept.data(), static_cast<int>(kept.size()))) {
    FLOG_ERROR("kept round does not read", gameType, uid);
    return r;
  }
  r.set_gametype(std::string(gameType));
  r.set_uid(std::string(uid));
  CompleteRound(r);
  const ReplayResult replay = ReplayRound(r);
  if (replay.reproduced) {
    r.set_spinlist(replay.spinList);
  } else {
    FLOG_WARN("kept round does not replay", r.roundid(), replay.problem);
  }
  if (forPlayer) {
    r.clear_draws();
    r.clear_start();
    r.clear_wallet();
  }
  return r;
}

}  // namespace mosvek
