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

class RedisStore : public SessionStore {
 public:
  struct Options {
    // Bound of every connect and every command.
    std::chrono::milliseconds timeout{200};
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
  void Keep(const std::shared_ptr<logic::Slot>& slot) override;
  std::optional<int64_t> NextGuestId() override;
  std::optional<std::string> Problem() override;
  std::string Describe() const override;

  // Commands sent to Redis, and calls that failed, since start.
  int64_t RoundTrips() const { return roundTrips_.load(); }
  int64_t Errors() const { return errors_.load(); }

 private:
  class Connection;

  // A pooled connection, or a new one; nullptr (after noting the outage)
  // when none can be made.
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> c);
  // Runs the access script; nullopt when the store did not answer.
  std::optional<std::vector<std::string>> runScript(
      const std::vector<std::string>& args);
  void noteFailure(const std::string& reason);
  void noteSuccess();

  const RedisAddress address_;
  const Options options_;
  logic::SlotRegistry& local_;

  std::mutex poolMu_;
  std::vector<std::unique_ptr<Connection>> pool_;  // guarded by poolMu_
  std::string scriptSha_;  // guarded by poolMu_; empty until loaded

  std::atomic<bool> down_{false};
  std::atomic<int64_t> roundTrips_{0};
  std::atomic<int64_t> errors_{0};
};

}  // namespace store

#endif  // MOSVEK_LIB_GAME_STORE_REDIS_STORE_H_
