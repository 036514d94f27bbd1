/*
 * Names wallet task kinds and searches a session's task list from the front, so the oldest match
 * wins.
 */
#include "lib/game/logic/wallet_tasks.h"

#include <algorithm>

namespace logic {

std::string_view KindName(WalletTask::Kind kind) {
  switch (kind) {
    case WalletTask::kDebit:
      return "debit";
    case WalletTask::kCredit:
      return "credit";
    case WalletTask::kRollback:
      return "rollback";
  }
  return "unknown";
}

const WalletTask* WalletTasks::Find(WalletTask::Kind kind) const {
  for (const WalletTask& t : tasks_) {
    if (t.kind == kind) return &t;
  }
  return nullptr;
}

// The kind is part of the match because a rollback carries its debit's transaction id. The pointer
// leads into the vector, so a later Add or Remove can invalidate it.
WalletTask* WalletTasks::FindTx(std::string_view tx, WalletTask::Kind kind) {
  for (WalletTask& t : tasks_) {
    if (t.kind == kind && t.tx == tx) return &t;
  }
  return nullptr;
}

bool WalletTasks::Remove(std::string_view tx, WalletTask::Kind kind) {
  const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](auto& t) {
    return t.kind == kind && t.tx == tx;
  });
  if (it == tasks_.end()) return false;
  tasks_.erase(it);
  return true;
}

}  // namespace logic
