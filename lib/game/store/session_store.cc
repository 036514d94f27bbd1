#include "lib/game/store/session_store.h"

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

std::optional<int64_t> MemoryStore::NextGuestId() {
  return lastGuestId_.fetch_add(1) + 1;
}

namespace internal {

void Settle(const SessionStore& store, logic::Slot& slot) {
  logic::PendingCommit& p = *slot.pending;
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
  defaultStore.compare_exchange_strong(expected, memory);
  return *defaultStore.load(std::memory_order_acquire);
}

void SetDefaultStore(std::unique_ptr<SessionStore> s) {
  // Lives for the process: requests may hold references until exit.
  defaultStore.store(s.release(), std::memory_order_release);
}

}  // namespace store
