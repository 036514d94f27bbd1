// Where player sessions live: this process's memory, or a store shared by
// several instances (Redis). Operations reach a session only through
// `Access`, which fetches the session, checks the token, lets the operation
// change it and commits the change before the reply is sent.
//
//   store::SessionStore& s = store::DefaultStore();
//   store::Outcome o = store::Access(s, "MOSVEK", "100001", &token,
//                                    [&](logic::Slot& slot) {
//                                      slot.Bet.Set(1);
//                                      return true;  // changed: commit it
//                                    });
//
// Thread safety: a store may be used from any number of threads.
#ifndef MOSVEK_LIB_GAME_STORE_SESSION_STORE_H_
#define MOSVEK_LIB_GAME_STORE_SESSION_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/game/logic/slot.h"

namespace store {

// What a commit found.
enum class Sync {
  kOk,       // the copy was current; a change is stored
  kStale,    // another instance changed the session first: the copy now holds
             // the stored values (fresh defaults when none are stored) and
             // nothing was written
  kDown,     // the store did not answer, or answered that nothing was
             // written: nothing is written, and the copy is re-read before its
             // next use
  kUnknown,  // a write was sent and neither its answer nor a read-back
             // came: it may or may not be stored; the copy is re-read
             // before its next use
  kReplay,   // a reply is already kept under the change's idempotency key
             // (`slot.pending->replyKey`): nothing was written, the kept
             // value is in `slot.pending->replyValue`, and the copy is
             // re-read before its next use
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // This instance's copy of the session: the one it keeps, or a new one
  // with the defaults of a new session, kept only once `Keep` is called.
  struct Opened {
    std::shared_ptr<logic::Slot> slot;
    bool kept = false;  // already kept by this instance
  };
  virtual Opened Open(std::string_view game_type, std::string_view uid) = 0;

  // Makes the copy's state the stored one: writes it when `changed`, else
  // only checks that the copy is current and refreshes the session's idle
  // time. What `*slot.pending` holds is committed with a write: the round
  // (kept for recall, and archived by a store that archives) and the reply
  // kept under the request's key. REQUIRES: the copy's lock is held.
  virtual Sync SaveUserData(logic::Slot& slot, bool changed) = 0;

  // Whether the rounds of a session are kept in the session's copy
  // (`slot.rounds`), as in this process's memory, or beside the stored
  // values, where `Rounds` reads them.
  virtual bool KeepsRoundsInCopy() const { return true; }

  // The latest rounds (at most `n`, newest first) kept beside the stored
  // values of the session, or nullopt when the store did not answer. Only
  // for a store that does not keep them in the copy.
  virtual std::optional<std::vector<std::string>> Rounds(
      std::string_view /*game_type*/, std::string_view /*uid*/, size_t /*n*/) {
    return std::vector<std::string>{};
  }

  // Keeps the copy for this instance's later requests; a copy already kept
  // under the same key stays.
  virtual void Keep(const std::shared_ptr<logic::Slot>& slot) = 0;

  // A new guest player id (the first is 100001), or nullopt when the store
  // did not answer.
  virtual std::optional<int64_t> NextGuestId() = 0;

  // Whether a new session (a guest login) can be kept now: false while this
  // instance holds as many sessions as it may.
  virtual bool AcceptsNewSessions() { return true; }

  // Why the store cannot serve now, or nullopt when it can.
  virtual std::optional<std::string> Problem() { return std::nullopt; }

  // What the store would lose if it restarted, when it keeps the sessions
  // of other processes without making them durable; nullopt otherwise.
  virtual std::optional<std::string> PersistenceWarning() {
    return std::nullopt;
  }

  // A one-line description for logs and checks, without secrets.
  virtual std::string Describe() const = 0;

  // A session that owes its operator's wallet something (see
  // logic::Slot::walletTasks), and when that is next due.
  struct Owing {
    std::string gameType;
    std::string uid;
    int64_t dueMs = 0;
  };
  // The owing sessions due at `due_by_ms` or earlier, soonest first, at most
  // `n`; nullopt when the store did not answer.
  virtual std::optional<std::vector<Owing>> OwingSessions(int64_t /*due_by_ms*/,
                                                          size_t /*n*/) {
    return std::vector<Owing>{};
  }
  // Claims an owing session for one worker until `until_ms`: true when it
  // was still due at `now_ms` (its due time is moved to `until_ms`), false
  // when another worker claimed it or it owes nothing now.
  virtual bool ClaimOwing(const Owing& /*owing*/, int64_t /*now_ms*/,
                          int64_t /*until_ms*/) {
    return false;
  }
};

// Sessions an instance keeps by default: about 1 GB at the measured size of
// an idle session (1.39 KB).
inline constexpr size_t kDefaultMaxSessions = 720000;

// Sessions in this process's registry, as the server has always kept them:
// never stale, never down. A session is kept once an operation admits it
// (a login sets its token), so refused requests leave nothing behind.
class MemoryStore : public SessionStore {
 public:
  // At most `max_sessions` sessions are kept; logins are refused beyond.
  explicit MemoryStore(logic::SlotRegistry& registry,
                       size_t max_sessions = kDefaultMaxSessions)
      : registry_(registry), maxSessions_(max_sessions) {}

  Opened Open(std::string_view game_type, std::string_view uid) override;
  Sync SaveUserData(logic::Slot& slot, bool changed) override;
  void Keep(const std::shared_ptr<logic::Slot>& slot) override;
  std::optional<int64_t> NextGuestId() override;
  bool AcceptsNewSessions() override { return registry_.size() < maxSessions_; }
  std::string Describe() const override { return "memory"; }
  std::optional<std::vector<Owing>> OwingSessions(int64_t due_by_ms,
                                                  size_t n) override;
  bool ClaimOwing(const Owing& owing, int64_t now_ms,
                  int64_t until_ms) override;

 private:
  logic::SlotRegistry& registry_;
  const size_t maxSessions_;
  std::atomic<int64_t> lastGuestId_{100000};
  // Owing sessions by registry key: when what they owe is next due.
  std::mutex owingMu_;
  std::map<std::string, int64_t> owing_;  // guarded by owingMu_
};

// The process-wide store: the memory store over `logic::DefaultRegistry()`
// (bounded by kDefaultMaxSessions) until `SetDefaultStore` replaces it at
// start.
SessionStore& DefaultStore();
// REQUIRES: called before any request is served; `s` lives for the process.
void SetDefaultStore(std::unique_ptr<SessionStore> s);

// How an access ended.
enum class Outcome {
  kDone,         // admitted; the operation's change (if any) is committed
  kRefused,      // the token did not match the stored session's
  kUnavailable,  // the store did not answer, or kept changing under us:
                 // nothing changed
  kUnknown,      // the change was sent but the store never confirmed
                 // whether it holds it
  kReplayed,     // a reply was already kept under the request's key: the
                 // change was not committed, the kept value is returned
  kContended,    // other instances changed the session on every try:
                 // nothing changed
};

namespace internal {
// Keeps what a committed change added beside the values in the copy: the
// reply under its key and, when the store keeps rounds in the copy, the
// round. REQUIRES: the copy's lock is held.
void Settle(const SessionStore& store, logic::Slot& slot);
}  // namespace internal

// Tries of one operation on a session another instance keeps changing.
inline constexpr int kMaxTries = 3;

// Fetches the session of (`game_type`, `uid`), checks `token` against it
// (no check when `token` is null), runs `change` on it under its lock and
// commits. `change(logic::Slot&)` returns whether it changed the session. It
// may run more than once: when another instance changed the session
// meanwhile, it runs again on the stored values, so it must build its whole
// result on each run and keep nothing from a run before. Nothing is written
// when the outcome is not kDone. What `change` puts in `*slot.pending` is
// committed with its change; on kReplayed, `kept_reply` (when given)
// receives the value a shared store kept under the request's key.
template <class Change>
Outcome Access(SessionStore& store, std::string_view game_type,
               std::string_view uid, const std::string* token, Change&& change,
               std::string* kept_reply = nullptr) {
  const SessionStore::Opened opened = store.Open(game_type, uid);
  const std::shared_ptr<logic::Slot>& slot = opened.slot;
  std::unique_lock<logic::Slot> lock(*slot);
  logic::PendingCommit pending;
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    const bool admitted =
        token == nullptr || logic::TokenMatches(*slot, *token);
    pending.Clear();
    slot->pending = &pending;
    const bool changed = admitted && change(*slot);
    const Sync sync = store.SaveUserData(*slot, changed);
    if (sync == Sync::kOk && changed) internal::Settle(store, *slot);
    slot->pending = nullptr;
    if (sync == Sync::kReplay && kept_reply != nullptr) {
      *kept_reply = std::move(pending.replyValue);
    }
    switch (sync) {
      case Sync::kOk:
        if (!admitted) return Outcome::kRefused;
        lock.unlock();
        if (!opened.kept) store.Keep(slot);
        return Outcome::kDone;
      case Sync::kDown:
        return Outcome::kUnavailable;
      case Sync::kUnknown:
        return Outcome::kUnknown;
      case Sync::kReplay:
        return Outcome::kReplayed;
      case Sync::kStale:
        break;  // replay on the stored values
    }
  }
  return Outcome::kContended;
}

}  // namespace store

#endif  // MOSVEK_LIB_GAME_STORE_SESSION_STORE_H_
