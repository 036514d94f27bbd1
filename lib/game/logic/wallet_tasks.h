// What a session still owes the operator's wallet: a debit sent (or about to
// be sent) whose round is not settled yet, a credit not yet acknowledged, a
// rollback not yet acknowledged. The tasks are stored with the session, so
// whichever instance reads it next (after a crash too) finishes them.
//
//   logic::WalletTasks& t = slot.walletTasks;
//   t.Add({logic::WalletTask::kCredit, "tx-2", "round-1", 3.5, now_ms});
//   if (const logic::WalletTask* d = t.Find(logic::WalletTask::kDebit)) ...
//   t.Remove("tx-2");
//
// Plain values: whoever reads or writes them holds the session lock.
#ifndef MOSVEK_LIB_GAME_LOGIC_WALLET_TASKS_H_
#define MOSVEK_LIB_GAME_LOGIC_WALLET_TASKS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace logic {

struct WalletTask {
  enum Kind : int32_t {
    kDebit = 1,     // sent or about to be sent; its round is not settled
    kCredit = 2,    // a settled round's win (0 included), not acknowledged
    kRollback = 3,  // cancels the debit `tx`, not acknowledged
  };
  Kind kind = kDebit;
  std::string tx;     // the transaction id (a rollback's: the debit's)
  std::string round;  // the round id the money belongs to
  double amount = 0;
  int64_t createdMs = 0;  // when the task was made, milliseconds since epoch
  int32_t tries = 0;      // unclear answers so far, for the back-off
};

// "debit", "credit" or "rollback".
std::string_view KindName(WalletTask::Kind kind);

class WalletTasks {
 public:
  void Add(WalletTask t) { tasks_.push_back(std::move(t)); }
  // The first task of `kind`, or nullptr.
  const WalletTask* Find(WalletTask::Kind kind) const;
  WalletTask* FindTx(std::string_view tx, WalletTask::Kind kind);
  // Removes the task of `kind` with transaction id `tx`; false when none.
  bool Remove(std::string_view tx, WalletTask::Kind kind);
  const std::vector<WalletTask>& all() const { return tasks_; }
  std::vector<WalletTask>& mutable_all() { return tasks_; }
  bool empty() const { return tasks_.empty(); }
  void Clear() { tasks_.clear(); }

 private:
  std::vector<WalletTask> tasks_;  // oldest first
};

}  // namespace logic

#endif  // MOSVEK_LIB_GAME_LOGIC_WALLET_TASKS_H_
