// Game recall: the latest rounds of a player, for the player (the history
// route) and for the operator (the admin listener's /rounds).
#include <google/protobuf/util/json_util.h>

#include <string>
#include <vector>

#include "lib/game/store/session_store.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/rounds.h"
#include "src/MOSVEK/operations/session_access.h"

namespace mosvek {
namespace {

// Values outside 1 to kKeptRounds select the full kept history, so 0 or -5 does not mean an empty
// list. The check comes before the cast, which would turn a negative number into a huge size.
size_t Limit(int64_t asked) {
  if (asked < 1 || asked > static_cast<int64_t>(logic::kKeptRounds)) {
    return logic::kKeptRounds;
  }
  return static_cast<size_t>(asked);
}

// The transactions of the shown rounds in their current states, and what
// the session still owes its wallet.
void ShowWallet(const std::vector<logic::WalletTask>& owed,
                slot::HistoryRet& all) {
  for (slot::SpinLogData& r : *all.mutable_round()) {
    for (slot::WalletTx& w : *r.mutable_wallet()) {
      // Only entries stored as pending are revisited. Each is first taken as settled, then set
      // back to pending, with the current number of tries, if the session still owes it.
      if (w.state() != "pending") continue;
      w.set_state("done");
      for (const logic::WalletTask& t : owed) {
        // Both the transaction and the kind must match, so tasks of different kinds that share a
        // transaction are not confused.
        if (t.tx == w.tx() && logic::KindName(t.kind) == w.kind()) {
          w.set_state("pending");
          w.set_tries(t.tries);
        }
      }
    }
  }
  // Lists the whole debt, even for rounds beyond the limit; the round field says where each task
  // belongs.
  for (const logic::WalletTask& t : owed) {
    slot::WalletTx* w = all.add_owed();
    w->set_kind(std::string(logic::KindName(t.kind)));
    w->set_tx(t.tx);
    w->set_amount(t.amount);
    w->set_state(t.kind == logic::WalletTask::kDebit ? "inflight" : "pending");
    w->set_tries(t.tries);
    w->set_round(t.round);
  }
}

// Returns owned strings, so the callers can go on using them after releasing the session.
std::vector<std::string> Copy(const logic::Slot& slot, size_t n) {
  std::vector<std::string> out;
  for (std::string_view r : slot.rounds.Newest(n)) out.emplace_back(r);
  return out;
}

}  // namespace

// The rounds come from the session copy, read during the access, or from the store after it,
// depending on KeepsRoundsInCopy. A store failure sets err.
slot::HistoryRet History(const utils::Header& header,
                         const slot::HistoryReq& in) {
  slot::HistoryRet ret;
  const size_t n = Limit(in.limit());
  store::SessionStore& s = store::DefaultStore();
  std::vector<std::string> kept;
  Player who;
  const SessionAccess access =
      AccessSession(header, {"uid error \n", GameTypeLog::kPlain},
                    [&](logic::Slot& slot, const Player& player) {
                      who = player;
                      if (s.KeepsRoundsInCopy()) kept = Copy(slot, n);
                      return false;
                    });
  if (access == SessionAccess::kUnavailable ||
      access == SessionAccess::kUnknown) {
    ret.set_err(std::string(StoreFailureCode(access)));
    return ret;
  }
  // Other refusals return an empty reply without an error code.
  if (access != SessionAccess::kDone) return ret;
  if (!s.KeepsRoundsInCopy()) {
    std::optional<std::vector<std::string>> stored =
        s.Rounds(who.gameType, who.uid, n);
    // No value means the read failed; an empty list is a valid answer and gives a reply without
    // rounds.
    if (!stored) {
      ret.set_err(std::string(StoreFailureCode(SessionAccess::kUnavailable)));
      return ret;
    }
    kept = std::move(*stored);
  }
  // Rebuilt outside the session lock: a replay per round.
  for (const std::string& r : kept) {
    *ret.add_round() = ForRecall(r, who.gameType, who.uid, /*forPlayer=*/true);
  }
  return ret;
}

// Returns nullopt when reading the store or printing the JSON fails. A session the store does not
// hold gives a document with empty lists in the copy branch.
std::optional<std::string> RoundsJson(std::string_view gameType,
                                      std::string_view uid, int64_t limit) {
  const size_t n = Limit(limit);
  store::SessionStore& s = store::DefaultStore();
  std::vector<std::string> kept;
  std::vector<logic::WalletTask> owed;
  if (s.KeepsRoundsInCopy()) {
    const store::SessionStore::Opened opened = s.Open(gameType, uid);
    if (opened.kept) {
      // Rounds and debts are copied under one lock, so they describe the same moment.
      std::lock_guard<logic::Slot> lock(*opened.slot);
      kept = Copy(*opened.slot, n);
      owed = opened.slot->walletTasks.all();
    }
  } else {
    std::optional<std::vector<std::string>> stored = s.Rounds(gameType, uid, n);
    if (!stored) return std::nullopt;
    kept = std::move(*stored);
    // Without stored rounds the session is not accessed and owed stays empty.
    if (!kept.empty()) {
      const store::Outcome o =
          store::Access(s, gameType, uid, nullptr, [&](logic::Slot& slot) {
            owed = slot.walletTasks.all();
            return false;
          });
      if (o != store::Outcome::kDone) return std::nullopt;
    }
  }
  // The player's own reply message, with every field of each round: what
  // mosvek-replay reads back.
  slot::HistoryRet all;
  for (const std::string& r : kept) {
    *all.add_round() = ForRecall(r, gameType, uid, /*forPlayer=*/false);
  }
  // Has to follow the loop above, because it edits the wallet entries of the rounds already added.
  ShowWallet(owed, all);
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  // Keeps zero and empty fields in the output, such as a tries count of 0.
  options.always_print_primitive_fields = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(all, &out, options).ok()) {
    return std::nullopt;
  }
  out += '\n';
  return out;
}

}  // namespace mosvek
