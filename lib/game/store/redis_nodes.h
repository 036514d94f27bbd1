// Where the sessions live in Redis, and which Redis node serves a key.
//
//   auto a = store::ParseRedisAddress(
//       "redis-sentinel://10.0.0.5:26379,10.0.0.6:26379/mosvek");
//   store::RedisNodeMap nodes(*a, std::chrono::milliseconds(200));
//   std::string why;
//   auto node = nodes.NodeFor(store::KeySlot(key), why);  // the primary
//   ... on a MOVED reply:   nodes.Moved(slot, to);
//   ... on READONLY, MASTERDOWN or a lost connection: nodes.Forget();
//
// Three kinds of address:
//   redis://[:password@]host:port[/db]                      one server
//   redis-sentinel://[:password@]host:port[,...]/master[/db] a primary that
//       sentinels watch: asked of them, and asked again after a failover
//   redis-cluster://[:password@]host:port[,...]             a Redis Cluster:
//       each key goes to the primary that owns its hash slot
// The password is the data nodes'; sentinels are sent it too and a sentinel
// that has none is still used.
//
// Keys: one player's keys (the session, its shard's rounds stream and wallet
// index) carry the same hash tag, one of kShards, so every script call
// touches one slot. The tags are chosen so that shard i's slot lies in the
// i-th sixteenth of the slot space, which spreads the shards evenly over a
// cluster's primaries.
#ifndef MOSVEK_LIB_GAME_STORE_REDIS_NODES_H_
#define MOSVEK_LIB_GAME_STORE_REDIS_NODES_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/utils/status.h"

struct redisContext;
struct redisReply;

namespace store {

struct HostPort {
  std::string host;
  int port = 0;
  std::string Text() const { return host + ":" + std::to_string(port); }
  bool operator==(const HostPort& o) const {
    return host == o.host && port == o.port;
  }
};

struct RedisAddress {
  enum class Kind { kSingle, kSentinel, kCluster };
  Kind kind = Kind::kSingle;
  // kSingle: the server; kSentinel: the sentinels; kCluster: nodes to learn
  // the cluster from.
  std::vector<HostPort> nodes;
  std::string master;    // kSentinel: the name the sentinels watch
  std::string password;  // empty: no AUTH
  int db = 0;            // always 0 on a cluster

  // The address without the password, for logs and checks.
  std::string Describe() const;
};

// The parsed address, or an invalid-argument status saying why the text is
// not one.
utils::Expected<RedisAddress> ParseRedisAddress(std::string_view text);

// The cluster hash slot of `key` (CRC16 of its hash tag, or of the whole key
// when it has none), 0..16383.
uint16_t KeySlot(std::string_view key);

inline constexpr int kShards = 16;
// The shard of a player: the same for every instance and version.
int ShardOf(std::string_view game_type, std::string_view uid);
// The hash tag of `shard`, braces included (e.g. "{3.14}").
const std::string& ShardTag(int shard);

// The session key of (game type, player id):
// "mosvek:sess:{<shard>}:<game type>:<player id>", ':' and '%' inside either
// part escaped so no two pairs share a key.
std::string SessionKey(std::string_view game_type, std::string_view uid);
// The name sessions were kept under before keys carried a hash tag; a
// session found there is moved under SessionKey on first use.
std::string LegacySessionKey(std::string_view game_type, std::string_view uid);

// The streams every settled round is appended to, one per shard, in the
// same script call that commits it; mosvek-archiver moves them into
// PostgreSQL. Each entry has one field, "r": the round as a serialized
// slot.SpinLogData.
inline constexpr std::string_view kRoundStreamKey = "mosvek:rounds";
// `base` + ":" + ShardTag(shard), e.g. "mosvek:rounds:{3.14}".
std::string ShardStreamKey(std::string_view base, int shard);
// Every stream the rounds may be in: each shard's, then `base` itself
// (written by versions before the shards).
std::vector<std::string> RoundStreamKeys(
    std::string_view base = kRoundStreamKey);

// The sessions that owe their operator's wallet a credit, a rollback or the
// outcome of a debit: per shard, a sorted set of their registry keys
// (logic::SessionMapKey) scored by when what they owe is next due
// (milliseconds since epoch). Written by the script call that commits the
// session; read by every instance's wallet worker. The untagged name is
// the index of versions before the shards.
inline constexpr std::string_view kWalletDueKey = "mosvek:wallet:due";
std::string WalletDueKey(int shard);

// A redirection Redis Cluster answered instead of running a command.
struct Redirect {
  bool ask = false;  // ASK: this one command, after ASKING; else MOVED
  uint16_t slot = 0;
  HostPort to;
};
// The redirection an error reply names, or nullopt when it names none.
std::optional<Redirect> ParseRedirect(std::string_view error);
// Whether an error reply means the node is not (or no longer) the primary
// to write to: READONLY, MASTERDOWN, or a cluster that is down or moving
// the slot (CLUSTERDOWN, TRYAGAIN).
bool IsNotPrimary(std::string_view error);

// Sends one command on `c` and reads its reply; nullptr when the connection
// failed (`c->errstr` says why).
std::unique_ptr<redisReply, void (*)(void*)> RunCommand(
    redisContext* c, const std::vector<std::string_view>& args);

// A connection to `node` bounded by `timeout`, authenticated and on `db`;
// nullptr with `why` set when it cannot be made. Free with redisFree.
redisContext* Dial(const HostPort& node, const std::string& password, int db,
                   std::chrono::milliseconds timeout, std::string& why);

// Which node serves which slot. Safe from any thread.
class RedisNodeMap {
 public:
  RedisNodeMap(RedisAddress address, std::chrono::milliseconds timeout);
  ~RedisNodeMap();
  RedisNodeMap(const RedisNodeMap&) = delete;
  RedisNodeMap& operator=(const RedisNodeMap&) = delete;

  // With sentinels: listens on one of them (the next when it goes) for
  // "+switch-master" of this master, and forgets the primary when one
  // comes, so that a primary cut off from the others but still answering
  // is not written to after the failover. Stops with the object.
  void WatchSentinels();

  const RedisAddress& address() const { return address_; }

  // The primary that serves `slot`: the one server, the primary the
  // sentinels name, or the cluster node that owns the slot; asked of the
  // sentinels or the cluster when not known. nullopt, with `why`, when no
  // sentinel or cluster node answers.
  std::optional<HostPort> NodeFor(uint16_t slot, std::string& why);
  // Every primary in use (asked as NodeFor does when not known).
  std::vector<HostPort> Primaries(std::string& why);
  // What is known may be stale (a connection lost, READONLY, MASTERDOWN):
  // the next NodeFor asks again.
  void Forget();
  // A MOVED reply: `slot` is now `to`'s, and the rest of the map is asked
  // for again at the next NodeFor.
  void Moved(uint16_t slot, const HostPort& to);
  void NoteAsk();

  // Primaries changed since start (a sentinel named another one; a
  // cluster's slot changed owner), and MOVED and ASK replies followed.
  int64_t Failovers() const { return failovers_.load(); }
  int64_t Moves() const { return moves_.load(); }
  int64_t Asks() const { return asks_.load(); }

 private:
  // Asks the sentinels or the cluster; with mu_ held.
  bool refresh(std::string& why);
  bool askSentinels(std::string& why);
  bool askCluster(std::string& why);

  const RedisAddress address_;
  const std::chrono::milliseconds timeout_;
  std::mutex mu_;
  bool known_ = false;                  // guarded by mu_
  std::vector<HostPort> primaries_;     // guarded by mu_
  std::array<uint8_t, 16384> owner_{};  // guarded by mu_: index in primaries_
  // The last asking that failed, and why; guarded by mu_.
  std::chrono::steady_clock::time_point lastFailed_{};
  std::string lastWhy_;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> failovers_{0};
  std::atomic<int64_t> moves_{0};
  std::atomic<int64_t> asks_{0};
};

}  // namespace store

#endif  // MOSVEK_LIB_GAME_STORE_REDIS_NODES_H_
