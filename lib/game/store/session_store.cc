/*
 * Keeps sessions in this process and hands out the process-wide default store. `Access` opens a
 * slot, changes it under the slot's lock and saves it; the slot itself is the stored state, so
 * saving only updates `owing_`, the index of wallet work by due time. Workers list due entries
 * from that index and then claim them one by one, with `owingMu_` guarding each step.
 */
#include "lib/game/store/session_store.h"

#include <algorithm>
#include <atomic>

namespace store {

SessionStore::Opened MemoryStore::Open(std::string_view game_type,
                                       std::string_view uid) {
  std::shared_ptr<logic::Slot> slot = registry_.FindSlot(game_type, uid);
  if (slot != nullptr) return {std::move(slot), true};
  return {logic::Fresh(game_type, uid), false};
}

void MemoryStore::Keep(const std::shared_ptr<logic::Slot>& slot) {
  registry_.Keep(slot);
}

Sync MemoryStore::SaveUserData(logic::Slot& slot, bool changed) {
  if (changed && slot.OnWallet()) {
    std::lock_guard<std::mutex> lock(owingMu_);
    // A due time of zero or less means nothing is owed, so the entry goes and workers stop finding
    // it.
    if (slot.walletDueMs > 0) {
      owing_[slot.Key()] = slot.walletDueMs;
    } else {
      owing_.erase(slot.Key());
    }
  }
  return Sync::kOk;
}

std::optional<std::vector<SessionStore::Owing>> MemoryStore::OwingSessions(
    int64_t due_by_ms, size_t n) {
  std::vector<Owing> out;
  std::lock_guard<std::mutex> lock(owingMu_);
  for (const auto& [key, due] : owing_) {
    if (due > due_by_ms) continue;
    std::optional<std::pair<std::string, std::string>> parts =
        logic::SplitSessionMapKey(key);
    if (parts) out.push_back({parts->first, parts->second, due});
  }
  std::sort(out.begin(), out.end(),
            [](const Owing& a, const Owing& b) { return a.dueMs < b.dueMs; });
  // Cutting only after the sort keeps the soonest entries; the map yields them in key order.
  if (out.size() > n) out.resize(n);
  return out;
}

bool MemoryStore::ClaimOwing(const Owing& owing, int64_t now_ms,
                             int64_t until_ms) {
  std::lock_guard<std::mutex> lock(owingMu_);
  auto it = owing_.find(logic::SessionMapKey(owing.gameType, owing.uid));
  // The lock was released since the listing, so the due time is checked again. With 1000 due, a
  // claim at 1500 until 6500 succeeds; a second at 1500 finds 6500 and fails.
  if (it == owing_.end() || it->second > now_ms) return false;
  it->second = until_ms;
  return true;
}

std::optional<int64_t> MemoryStore::NextGuestId() {
  // `fetch_add` returns the value before the addition, so the first id is 100000 + 1 = 100001 and
  // concurrent callers get different ids.
  return lastGuestId_.fetch_add(1) + 1;
}

namespace internal {

void Settle(const SessionStore& store, logic::Slot& slot) {
  logic::PendingCommit& p = *slot.pending;
  // The strings are moved out of the pending commit, so this must run after the save has read
  // them.
  if (!p.replyKey.empty() && !p.replyValue.empty()) {
    slot.replies.Add({std::move(p.replyKey), std::move(p.replyValue)});
  }
  if (store.KeepsRoundsInCopy() && !p.round.empty()) slot.rounds.Add(p.round);
}

}  // namespace internal

namespace {

std::atomic<SessionStore*> defaultStore{nullptr};

}  // namespace

SessionStore& DefaultStore() {
  SessionStore* s = defaultStore.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  // First use without a configured store: the process-wide memory store.
  static MemoryStore* memory = new MemoryStore(logic::DefaultRegistry());
  SessionStore* expected = nullptr;
  // Installs the memory store only if the pointer is still null; a store set meanwhile wins, and
  // the reload below returns it.
  defaultStore.compare_exchange_strong(expected, memory);
  return *defaultStore.load(std::memory_order_acquire);
}

void SetDefaultStore(std::unique_ptr<SessionStore> s) {
  // Lives for the process: requests may hold references until exit.
  defaultStore.store(s.release(), std::memory_order_release);
}

}  // namespace store
