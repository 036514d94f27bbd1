// Sessions shared by several server instances through Redis.
//
//   auto address = store::ParseRedisAddress("redis://127.0.0.1:6379/0");
//   if (!address.ok()) { /* address.status().message() says what is wrong */ }
//   store::RedisStore s(*address, {.timeout = std::chrono::milliseconds(200)},
//                       logic::DefaultRegistry());
//
// Each session is one hash under "mosvek:sess:<game type>:<player id>"
// holding the compare-and-set version ("v") and the record ("r", a
// SessionRecord message). Every access goes through one Lua script, loaded
// once and called by its SHA, that touches that key alone (so the scheme
// works unchanged on Redis Cluster): it writes the record only when the
// caller's copy is of the stored version, refreshes the key's idle expiry,
// and hands back the stored record when the copy is stale. An instance keeps
// its copies in a local registry; a current copy costs one round trip per
// operation.
//
// Thread safety: any number of threads; each call takes a connection of its
// own from a small pool.
#ifndef MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_
#define MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/game/store/session_store.h"
#include "lib/utils/status.h"

struct redisContext;

namespace store {

// Where the store is: redis://[:password@]host:port[/db].
struct RedisAddress {
  std::string host;
  int port = 0;
  std::string password;  // empty: no AUTH
  int db = 0;

  // The address without the password, for logs and checks.
  std::string Describe() const;
};

// The parsed address, or an invalid-argument status saying why the text is
// not one.
utils::Expected<RedisAddress> ParseRedisAddress(std::string_view text);

// The session key of (game type, player id). ':' and '%' inside either part
// are escaped so no two pairs share a key.
std::string SessionKey(std::string_view game_type, std::string_view uid);

// The stream every settled round is appended to, in the same script call
// that commits it; mosvek-archiver moves it into PostgreSQL. Each entry has
// one field, "r": the round as a serialized slot.SpinLogData.
inline constexpr std::string_view kRoundStreamKey = "mosvek:rounds";

// The sessions that owe their operator's wallet a credit, a rollback or the
// outcome of a debit: a sorted set of their registry keys
// (logic::SessionMapKey), scored by when what they owe is next due
// (milliseconds since epoch). Written by the same script call that commits
// the session; read by every instance's wallet worker.
inline constexpr std::string_view kWalletDueKey = "mosvek:wallet:due";

class RedisStore : public SessionStore {
 public:
  struct Options {
    // Bound of every connect and every command but a commit's answer.
    std::chrono::milliseconds timeout{200};
    // Bound of a commit's answer, and then of the read-back that settles a
    // commit whose answer did not come: a sent commit is stored whenever
    // Redis runs it, so giving up early would report a change as not made.
    std::chrono::milliseconds commit_timeout{2000};
    // Idle limit of a session: its key expires this long after its last use.
    std::chrono::seconds idle{logic::SlotRegistry::kIdleSeconds};
    // Local copies kept; beyond, a request's copy is read from Redis and
    // dropped after it (one more round trip), and logins are still served.
    size_t max_local_copies = kDefaultMaxSessions;
  };

  // `local` keeps this instance's copies; it must outlive the store.
  RedisStore(RedisAddress address, Options options, logic::SlotRegistry& local);
  ~RedisStore() override;

  Opened Open(std::string_view game_type, std::string_view uid) override;
  Sync SaveUserData(logic::Slot& slot, bool changed) override;
  bool KeepsRoundsInCopy() const override { return false; }
  std::optional<std::vector<std::string>> Rounds(std::string_view game_type,
                                                 std::string_view uid,
                                                 size_t n) override;
  void Keep(const std::shared_ptr<logic::Slot>& slot) override;
  std::optional<int64_t> NextGuestId() override;
  std::optional<std::string> Problem() override;
  std::string Describe() const override;
  std::optional<std::vector<Owing>> OwingSessions(int64_t due_by_ms,
                                                  size_t n) override;
  bool ClaimOwing(const Owing& owing, int64_t now_ms,
                  int64_t until_ms) override;

  // Commands sent to Redis, calls that failed, and commits whose outcome
  // stayed unknown, since start.
  int64_t RoundTrips() const { return roundTrips_.load(); }
  int64_t Errors() const { return errors_.load(); }
  int64_t UnknownCommits() const { return unknownCommits_.load(); }
  // Outages begun since start (each logged once).
  int64_t Outages() const { return outages_.load(); }

  // Why a restart of this Redis would lose every session (it keeps neither
  // an append-only file nor snapshots), or nullopt when it keeps one or
  // cannot tell (CONFIG refused, store unreachable).
  std::optional<std::string> PersistenceWarning() override;

 private:
  class Connection;

  // How a call of the access script ended.
  struct ScriptReply {
    enum Kind {
      kNotSent,   // no answer, and nothing written (or a read)
      kLost,      // a write was sent and its answer did not come
      kAnswered,  // `values` holds the answer
    };
    Kind kind = kNotSent;
    std::vector<std::string> values;
  };

  // A new connection bounded by `timeout`, or nullptr after noting why.
  std::unique_ptr<Connection> connect(std::chrono::milliseconds timeout);
  // A pooled connection, or a new one; nullptr (after noting the outage)
  // when none can be made.
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> c);
  // Runs the access script; a `write` waits options_.commit_timeout for its
  // answer.
  ScriptReply runScript(const std::vector<std::string>& args, bool write);
  // Whether the write `writeId`, made from version `read` of `key`, is
  // stored ("applied"), or never will be ("fenced", "moved"); nullopt when
  // Redis did not answer this either.
  std::optional<std::string> resolveLostWrite(const std::string& key,
                                              int64_t read,
                                              const std::string& writeId);
  Sync settleLostWrite(logic::Slot& slot, const std::string& key, int64_t read,
                       const std::string& writeId);
  // A call begun at `epoch` failed or succeeded. The epoch moves each time
  // the store is found down or back; a call begun in an older epoch does
  // not move it again.
  void noteFailure(const std::string& reason, uint64_t epoch);
  void noteSuccess(uint64_t epoch);

  const RedisAddress address_;
  const Options options_;
  logic::SlotRegistry& local_;

  std::mutex poolMu_;
  std::vector<std::unique_ptr<Connection>> pool_;  // guarded by poolMu_
  std::string scriptSha_;  // guarded by poolMu_; empty until loaded

  std::atomic<bool> down_{false};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<int64_t> outages_{0};  // outages begun since start
  std::atomic<int64_t> roundTrips_{0};
  std::atomic<int64_t> errors_{0};
  std::atomic<int64_t> unknownCommits_{0};
};

namespace internal {
// The Lua scripts the store runs, for tests that drive them directly.
std::string_view AccessScript();
std::string_view ResolveScript();
}  // namespace internal

}  // namespace store

#endif  // MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_
