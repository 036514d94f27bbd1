// Sessions shared by several server instances through Redis.
//
//   auto address = store::ParseRedisAddress("redis://127.0.0.1:6379/0");
//   if (!address.ok()) { /* address.status().message() says what is wrong */ }
//   store::RedisStore s(*address, {.timeout = std::chrono::milliseconds(200)},
//                       logic::DefaultRegistry());
//
// One Redis, a primary watched by sentinels, or a Redis Cluster (see
// redis_nodes.h for the addresses and how a key finds its node). Each
// session is one hash under SessionKey() holding the compare-and-set version
// ("v") and the record ("r", a SessionRecord message). Every access goes
// through one Lua script, loaded once and called by its SHA, that touches
// the session and its shard's stream and wallet index, all of one hash
// slot: it writes the record only when the caller's copy is of the stored
// version, refreshes the key's idle expiry, and hands back the stored
// record when the copy is stale. An instance keeps its copies in a local
// registry; a current copy costs one round trip per operation. A session
// still under its name of before the shards is moved under the new one the
// first time it is used.
//
// Thread safety: any number of threads; each call takes a connection of its
// own from a small pool.
#ifndef MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_
#define MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/game/store/redis_nodes.h"
#include "lib/game/store/session_store.h"
#include "lib/utils/status.h"

struct redisContext;
struct redisReply;

namespace store {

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
    // Replicas that must hold a commit before it is answered (WAIT after
    // the script); a commit they do not confirm within commit_timeout has
    // an unknown outcome. 0: the primary's answer is enough.
    int replicas = 0;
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
  // The primary or the cluster's primaries in use (asked for when not
  // known), for --check and /readyz.
  std::string DescribeNodes();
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
  // Primaries changed, and MOVED and ASK replies followed, since start.
  int64_t Failovers() const { return nodes_.Failovers(); }
  int64_t Moves() const { return nodes_.Moves(); }
  int64_t Asks() const { return nodes_.Asks(); }

  // Why a restart of this Redis would lose every session (it keeps neither
  // an append-only file nor snapshots), or nullopt when it keeps one or
  // cannot tell (CONFIG refused, store unreachable).
  std::optional<std::string> PersistenceWarning() override;

 private:
  class Connection;

  // How a call of the access script ended.
  struct ScriptReply {
    enum Kind {
      kNotSent,      // no answer, and nothing written (or a read)
      kLost,         // a write was sent and its answer did not come
      kUnconfirmed,  // written on the primary; its replicas did not confirm
      kAnswered,     // `values` holds the answer
    };
    Kind kind = kNotSent;
    std::vector<std::string> values;
  };

  // How one routed command ended: `reply` is its answer (an error reply
  // other than a redirection included), or null when none came; then
  // `sent` tells whether it may have run.
  struct Routed {
    std::shared_ptr<redisReply> reply;
    bool sent = false;
    // Run by the primary, but fewer replicas than asked confirmed it.
    bool unconfirmed = false;
  };

  // A new connection to `node` bounded by `timeout`, or nullptr after
  // noting why.
  std::unique_ptr<Connection> connect(const HostPort& node,
                                      std::chrono::milliseconds timeout);
  // A pooled connection to `node`, or a new one; nullptr (after noting the
  // outage) when none can be made.
  std::unique_ptr<Connection> acquire(const HostPort& node);
  void release(std::unique_ptr<Connection> c);
  // Runs `args` on the primary serving `slot`: follows MOVED and ASK, asks
  // the sentinels or the cluster again after READONLY or MASTERDOWN. The
  // answer is awaited `answer` long; then, with `replicas` > 0, WAIT for
  // them, and an answer they do not confirm is returned as null and sent.
  Routed route(uint16_t slot, const std::vector<std::string_view>& args,
               std::chrono::milliseconds answer, int replicas = 0);
  // Runs a script by its SHA on the primary of `slot`, loading it there
  // when that node does not know it.
  Routed runSha(uint16_t slot, std::string_view script, std::string& sha,
                const std::vector<std::string_view>& keysAndArgs,
                std::chrono::milliseconds answer, int replicas);
  // Runs the access script; a `write` waits options_.commit_timeout for its
  // answer.
  ScriptReply runScript(const std::vector<std::string>& args, bool write);
  // Moves the session stored under its legacy name (if any) under its
  // current one: true when one was moved, false when there was none,
  // nullopt when Redis did not answer.
  std::optional<bool> adoptLegacy(std::string_view game_type,
                                  std::string_view uid);
  // Whether the replicas asked for hold what was written to `key` so far
  // (a reply kept there is shown only then).
  bool replicated(const std::string& key);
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

  const Options options_;
  RedisNodeMap nodes_;
  logic::SlotRegistry& local_;

  std::mutex poolMu_;
  // Idle connections by node ("host:port"); guarded by poolMu_.
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> pools_;
  std::string scriptSha_;  // guarded by poolMu_; empty until loaded

  std::atomic<bool> down_{false};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<int64_t> outages_{0};  // outages begun since start
  std::atomic<int64_t> roundTrips_{0};
  std::atomic<int64_t> errors_{0};
  std::atomic<int64_t> unknownCommits_{0};
  // Failovers counted in the metrics.
  std::atomic<int64_t> failoversCounted_{0};
  // Failovers seen when the last guest id was taken.
  std::atomic<int64_t> guestFailoversSeen_{0};
};

namespace internal {
// The Lua scripts the store runs, for tests that drive them directly.
std::string_view AccessScript();
std::string_view ResolveScript();
}  // namespace internal

}  // namespace store

#endif  // MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_
