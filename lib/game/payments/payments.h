// Play on an operator's wallet: the process's wallet client and settings,
// the transaction ids, and the settling of what a session owes its wallet
// (credits, rollbacks, debits whose round never settled), which the spin
// path and the wallet worker share.
//
//   payments::Install(std::move(client), settings);   // at start
//   if (payments::Wallet() != nullptr) { ...operator play is on... }
//   payments::Settled s = payments::SettleOwed(store, "MOSVEK", "acme:42");
//
// Thread safety: Install before serving; everything else from any thread.
#ifndef MOSVEK_LIB_GAME_PAYMENTS_PAYMENTS_H_
#define MOSVEK_LIB_GAME_PAYMENTS_PAYMENTS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/game/logic/slot.h"
#include "lib/game/store/session_store.h"
#include "lib/game/wallet/client.h"

namespace payments {

struct Settings {
  // Operator ids whose tokens this server accepts.
  std::vector<std::string> operators;
  // Whether guests (a login without an operator) may still play.
  bool guestsAllowed = true;
  // Bound of each wallet call (the client's too).
  std::chrono::milliseconds timeout{2000};
  // A transaction unsettled for longer is logged at ERROR level.
  std::chrono::seconds alertAfter{300};
};

// Installs the wallet the operators' players play on. REQUIRES: before any
// request is served; once.
void Install(std::unique_ptr<wallet::Client> client, Settings settings);
// The installed wallet, or nullptr when only guests play (the default).
wallet::Client* Wallet();
const Settings& Config();
bool OperatorAccepted(std::string_view op);

// Longest operator id: letters, digits, '-' and '_'.
inline constexpr size_t kMaxOperatorBytes = 32;
bool ValidOperatorId(std::string_view op);
// The session's player id for `player` of operator `op`: "<op>:<player>",
// so two operators' player 42 are two players; nullopt when the wallet's
// player id is empty, has other than visible ASCII, or makes the id longer
// than a player id may be.
std::optional<std::string> OperatorPlayerUid(std::string_view op,
                                             std::string_view player);

// Transaction ids of a round: its debit and its credit (the rollback of a
// debit carries the debit's id).
std::string DebitTx(std::string_view round);
std::string CreditTx(std::string_view round);

int64_t NowMs();

// When a debit not settled into a round may be rolled back: after the
// wallet's answer could still come and the spin could still commit. Only a
// matter of timing: the round's commit and the rollback's are both
// compare-and-set on the session, so only one of them lands.
int64_t DebitDeadline(int64_t created_ms);
// When the session's tasks are next due (0: none), `now_ms` being now.
// REQUIRES: the session lock is held.
int64_t NextDue(const logic::WalletTasks& tasks, int64_t now_ms);

// How a task's call ended.
struct Sent {
  enum Kind { kAcknowledged, kRefused, kUnclear } kind = kUnclear;
  double balance = 0;  // kAcknowledged
  std::string error;   // kRefused: the wallet's error
};
// Sends a credit or rollback task of the player `player` of `op`.
Sent Send(std::string_view op, std::string_view player,
          std::string_view currency, const logic::WalletTask& task);

// What SettleOwed left.
struct Settled {
  bool storeAnswered = true;   // false: the store did not answer
  bool clear = false;          // the session owes nothing now
  bool debitInFlight = false;  // a debit whose round may still settle
};
// Sends what the session of (`game_type`, `uid`) owes its wallet (credits
// and rollbacks, and rollbacks of debits past their deadline) and records
// the answers with the session: acknowledged tasks go, unclear ones are
// tried again later with a growing pause.
Settled SettleOwed(store::SessionStore& store, std::string_view game_type,
                   std::string_view uid);

// Whether the wallet answered its latest call (or no call was made yet):
// nullopt when it did, else why not, for /readyz.
std::optional<std::string> WalletProblem();
// Records a call's outcome for WalletProblem.
void NoteReachable(bool answered, std::string_view problem_text);

}  // namespace payments

#endif  // MOSVEK_LIB_GAME_PAYMENTS_PAYMENTS_H_
