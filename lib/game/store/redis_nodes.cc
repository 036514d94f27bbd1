/*
 * Works out which Redis server holds a key, for a single server, a primary watched by sentinels,
 * or a cluster. ParseRedisAddress reads the configured address, and the key functions put each
 * session into a shard whose tag fixes its hash slot. RedisNodeMap keeps the table from slot to
 * primary: NodeFor and Primaries fill it through refresh when known_ is false, while Forget and
 * Moved clear known_ so that the next lookup asks again. mu_ guards that table, which request
 * threads and the sentinel watcher share.
 */
#include "lib/game/store/redis_nodes.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/time.h>

#include <charconv>
#include <memory>
#include <utility>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace store {
namespace {

// Marks a slot without an owner. Owners are one-byte indexes into primaries_, so 0 to 254 remain
// for real nodes.
constexpr uint8_t kUnknownOwner = 0xff;

// The whole text must be one number that fits an int: "", "12x" and "+1" fail. A minus sign is
// accepted, so callers check the range themselves.
bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// 1500 ms becomes 1 s and 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Keeps the ':' between game type and player id unambiguous: "a:b" with "c" gives "a%3Ab:c", while
// "a" with "b:c" gives "a:b%3Ac". '%' is escaped as well, or an id containing "%3A" would look
// like an escaped colon.
void AppendEscaped(std::string& out, std::string_view part) {
  for (char c : part) {
    if (c == ':') {
      out += "%3A";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
}

// "<game type>:<player id>", escaped.
std::string PlayerPart(std::string_view game_type, std::string_view uid) {
  std::string out;
  AppendEscaped(out, game_type);
  out += ':';
  AppendEscaped(out, uid);
  return out;
}

// CRC16-CCITT (XModem), the checksum Redis Cluster hashes keys with.
uint16_t Crc16(std::string_view s) {
  uint16_t crc = 0;
  for (char ch : s) {
    // Each byte enters at the top and is shifted out bit by bit, highest first. The text
    // "123456789" gives 0x31C3.
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(ch) << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

utils::Expected<HostPort> ParseHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return utils::Status::InvalidArgument("address needs host:port");
  }
  HostPort hp{std::string(text.substr(0, colon)), 0};
  // The split was at the last colon, so a colon still in the host means an IPv6 address or a stray
  // part, and both are refused.
  if (hp.host.find_first_of(":/@ ,") != std::string::npos) {
    return utils::Status::InvalidArgument(
        "host '" + hp.host + "' is not a host name or IPv4 address");
  }
  if (!ParseInt(text.substr(colon + 1), hp.port) || hp.port < 1 ||
      hp.port > 65535) {
    return utils::Status::InvalidArgument(
        "port must be a number from 1 to "
        "65535");
  }
  return hp;
}

using ReplyPtr = std::unique_ptr<redisReply, void (*)(void*)>;

ReplyPtr Run(redisContext* c, const std::vector<std::string_view>& args) {
  return RunCommand(c, args);
}

// Gives integers as decimal text, so callers compare replies in one way. A missing reply, a nil or
// an array gives "".
std::string Text(const redisReply* r) {
  if (r == nullptr) return "";
  if (r->type == REDIS_REPLY_INTEGER) return std::to_string(r->integer);
  if (r->str == nullptr) return "";
  return {r->str, r->len};
}

}  // namespace

// The password is shown only as "***", so the result can go into a message. The database is shown
// even when it is 0, except for a cluster, which has no other.
std::string RedisAddress::Describe() const {
  std::string out;
  switch (kind) {
    case Kind::kSingle:
      out = "redis://";
      break;
    case Kind::kSentinel:
      out = "redis-sentinel://";
      break;
    case Kind::kCluster:
      out = "redis-cluster://";
      break;
  }
  if (!password.empty()) out += ":***@";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ',';
    out += nodes[i].Text();
  }
  if (kind == Kind::kSentinel) out += "/" + master;
  if (kind != Kind::kCluster) out += "/" + std::to_string(db);
  return out;
}

utils::Expected<RedisAddress> ParseRedisAddress(std::string_view text) {
  auto fail = [](const std::string& why) {
    return utils::Status::InvalidArgument(
        "session store " + why +
        " (expected redis://[:password@]host:port[/db], "
        "redis-sentinel://[:password@]host:port[,host:port...]/master[/db] "
        "or redis-cluster://[:password@]host:port[,host:port...])");
  };
  RedisAddress a;
  std::string_view rest;
  for (auto [scheme, kind] :
       {std::pair{std::string_view("redis://"), RedisAddress::Kind::kSingle},
        std::pair{std::string_view("redis-sentinel://"),
                  RedisAddress::Kind::kSentinel},
        std::pair{std::string_view("redis-cluster://"),
                  RedisAddress::Kind::kCluster}}) {
    if (text.substr(0, scheme.size()) == scheme) {
      a.kind = kind;
      rest = text.substr(scheme.size());
      break;
    }
  }
  if (rest.data() == nullptr) {
    return fail(
        "address must start with redis://, redis-sentinel:// or "
        "redis-cluster://");
  }
  // The last '@' ends the credentials, and they are cut off before hosts and path are split, so a
  // password may itself contain '@', '/' or ','.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view auth = rest.substr(0, at);
    // Refuses a user name before the colon and an empty password.
    if (auth.size() < 2 || auth[0] != ':') {
      return fail("credentials must be ':password@'");
    }
    a.password = std::string(auth.substr(1));
    rest = rest.substr(at + 1);
  }
  std::string_view hosts = rest;
  std::string_view path;
  bool hasPath = false;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    hosts = rest.substr(0, slash);
    path = rest.substr(slash + 1);
    hasPath = true;
  }
  while (true) {
    const size_t comma = hosts.find(',');
    // Without a comma the count is npos and the rest of the text is taken, so the last host needs
    // no case of its own. A trailing comma leaves an empty host, which fails.
    auto hp = ParseHostPort(hosts.substr(0, comma));
    if (!hp.ok()) return fail(hp.status().message());
    a.nodes.push_back(*hp);
    if (comma == std::string_view::npos) break;
    if (a.kind == RedisAddress::Kind::kSingle) {
      return fail("redis:// names one server");
    }
    hosts = hosts.substr(comma + 1);
  }
  std::string_view dbText = path;
  bool hasDb = hasPath;
  // Here the path is "master" or "master/db", so the database starts only after a second slash.
  if (a.kind == RedisAddress::Kind::kSentinel) {
    const size_t slash = path.find('/');
    a.master = std::string(path.substr(0, slash));
    hasDb = slash != std::string_view::npos;
    dbText = hasDb ? path.substr(slash + 1) : std::string_view();
    if (a.master.empty()) {
      return fail("redis-sentinel:// needs the master's name after the hosts");
    }
  }
  if (a.kind == RedisAddress::Kind::kCluster && hasPath) {
    return fail("a cluster has database 0 only: no /db after the hosts");
  }
  // A slash with nothing after it fails too, since ParseInt refuses empty text.
  if (hasDb && (!ParseInt(dbText, a.db) || a.db < 0)) {
    return fail("database must be a number of 0 or more");
  }
  return a;
}

// Follows the cluster's hash tag rule: when the first '{' has a later '}' with text between them,
// only that text is hashed. "{x}a" and "{x}b" share a slot, while "{}a" is hashed whole. The mask
// keeps the result within 0 to 16383.
uint16_t KeySlot(std::string_view key) {
  if (const size_t open = key.find('{'); open != std::string_view::npos) {
    const size_t close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return Crc16(key) & 16383;
}

// The shard is part of the session's key, so changing this hash or kShards would make stored
// sessions unreachable under their new keys.
int ShardOf(std::string_view game_type, std::string_view uid) {
  return Crc16(PlayerPart(game_type, uid)) % kShards;
}

// Returns a hash tag whose slot lies in the shard's own equal part of the slot space, which
// spreads the shards evenly over a cluster. With 16 shards a part would be 1024 slots wide, and
// shard 2 would need a slot from 2048 to 3071. The tags are computed once, and shard must be from
// 0 to kShards - 1.
const std::string& ShardTag(int shard) {
  static const std::array<std::string, kShards> tags = [] {
    std::array<std::string, kShards> out;
    constexpr int kWidth = 16384 / kShards;
    for (int i = 0; i < kShards; ++i) {
      for (int k = 0;; ++k) {
        std::string tag =
            "{" + std::to_string(i) + "." + std::to_string(k) + "}";
        // Tries "{i.0}", "{i.1}" and so on until one falls into the part. The search order is
        // fixed, so every process finds the same tags.
        if (KeySlot(tag) / kWidth == i) {
          out[static_cast<size_t>(i)] = std::move(tag);
          break;
        }
      }
    }
    return out;
  }();
  return tags[static_cast<size_t>(shard)];
}

// The tag comes before the player part, so braces in a player id cannot change the slot.
std::string SessionKey(std::string_view game_type, std::string_view uid) {
  return "mosvek:sess:" + ShardTag(ShardOf(game_type, uid)) + ":" +
         PlayerPart(game_type, uid);
}

// Without a tag the player part decides the slot, so in a cluster this key may live on another
// node than SessionKey's.
std::string LegacySessionKey(std::string_view game_type, std::string_view uid) {
  return "mosvek:sess:" + PlayerPart(game_type, uid);
}

// Ending in the shard's tag puts this key into the same slot as the shard's sessions. A cluster
// runs a script only when all its keys share one slot.
std::string ShardStreamKey(std::string_view base, int shard) {
  return std::string(base) + ":" + ShardTag(shard);
}

// One key for each shard in order, then the bare base key, which has no tag.
std::vector<std::string> RoundStreamKeys(std::string_view base) {
  std::vector<std::string> out;
  for (int i = 0; i < kShards; ++i) out.push_back(ShardStreamKey(base, i));
  out.emplace_back(base);
  return out;
}

std::string WalletDueKey(int shard) {
  return ShardStreamKey(kWalletDueKey, shard);
}

// Reads the two cluster redirects: "MOVED 3999 b:6381" gives slot 3999, host b and port 6381, and
// "ASK" also sets ask. Any other or malformed error gives nullopt.
std::optional<Redirect> ParseRedirect(std::string_view error) {
  Redirect r;
  std::string_view rest;
  if (error.substr(0, 6) == "MOVED ") {
    rest = error.substr(6);
  } else if (error.substr(0, 4) == "ASK ") {
    r.ask = true;
    rest = error.substr(4);
  } else {
    return std::nullopt;
  }
  const size_t space = rest.find(' ');
  int slot = 0;
  // The range is checked while slot is still an int, as the cast to 16 bits below would wrap
  // larger numbers.
  if (space == std::string_view::npos ||
      !ParseInt(rest.substr(0, space), slot) || slot < 0 || slot > 16383) {
    return std::nullopt;
  }
  r.slot = static_cast<uint16_t>(slot);
  auto to = ParseHostPort(rest.substr(space + 1));
  if (!to.ok()) return std::nullopt;
  r.to = *to;
  return r;
}

// Redis errors begin with a code word, so the prefix is enough. These codes say that the node
// cannot take the command at present, not that the command is wrong.
bool IsNotPrimary(std::string_view error) {
  for (std::string_view p :
       {"READONLY", "MASTERDOWN", "CLUSTERDOWN", "TRYAGAIN", "LOADING"}) {
    if (error.substr(0, p.size()) == p) return true;
  }
  return false;
}

// Lengths go along with the pointers, so arguments may hold zero bytes and need no terminator. A
// null reply means the connection failed: the reason is in c->errstr, and the context cannot be
// used again.
std::unique_ptr<redisReply, void (*)(void*)> RunCommand(
    redisContext* c, const std::vector<std::string_view>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (std::string_view a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  void* r = redisCommandArgv(c, static_cast<int>(args.size()), argv.data(),
                             lens.data());
  return {static_cast<redisReply*>(r), freeReplyObject};
}

// Returns a connection that the caller must free with redisFree, or null with the reason in why.
// The timeout bounds the connect and afterwards each wait for the socket, not the whole call.
redisContext* Dial(const HostPort& node, const std::string& password, int db,
                   std::chrono::milliseconds timeout, std::string& why) {
  const timeval tv = ToTimeval(timeout);
  redisContext* c = redisConnectWithTimeout(node.host.c_str(), node.port, tv);
  if (c == nullptr) {
    why = "cannot allocate a connection";
    return nullptr;
  }
  // The reason is taken by value because errstr lies inside the context that is freed here.
  auto fail = [&](std::string reason) {
    why = node.Text() + ": " + std::move(reason);
    redisFree(c);
    return nullptr;
  };
  if (c->err != 0) return fail(c->errstr);
  if (redisSetTimeout(c, tv) != REDIS_OK) return fail("cannot set a timeout");
  // AUTH goes first, since a server that wants a password refuses SELECT without it.
  if (!password.empty()) {
    ReplyPtr r = Run(c, {"AUTH", password});
    if (r == nullptr) return fail(c->errstr);
    if (r->type == REDIS_REPLY_ERROR) return fail("AUTH: " + Text(r.get()));
  }
  // A new connection starts in database 0, so only another one needs selecting.
  if (db != 0) {
    const std::string n = std::to_string(db);
    ReplyPtr r = Run(c, {"SELECT", n});
    if (r == nullptr) return fail(c->errstr);
    if (r->type == REDIS_REPLY_ERROR) return fail("SELECT: " + Text(r.get()));
  }
  return c;
}

RedisNodeMap::RedisNodeMap(RedisAddress address,
                           std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {
  owner_.fill(kUnknownOwner);
  // A single server owns all slots from the start, so lookups need to ask nobody.
  if (address_.kind == RedisAddress::Kind::kSingle) {
    primaries_ = address_.nodes;
    owner_.fill(0);
    known_ = true;
  }
}

RedisNodeMap::~RedisNodeMap() {
  // The watcher looks at stop_ between its short waits, so the join lasts about one poll, or as
  // long as a dial or command in progress.
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
}

// Starts the listening thread for a sentinel address only; a second call changes nothing.
void RedisNodeMap::WatchSentinels() {
  if (address_.kind != RedisAddress::Kind::kSentinel || watcher_.joinable()) {
    return;
  }
  watcher_ = std::thread([this] {
    constexpr int kPollMs = 200;  // how soon a stop is seen
    size_t next = 0;
    while (!stop_) {
      // Each new attempt takes the next sentinel in turn, so one that is down does not hold up the
      // watch.
      const HostPort& sentinel = address_.nodes[next++ % address_.nodes.size()];
      std::string why;
      redisContext* c = Dial(sentinel, "", 0, timeout_, why);
      std::unique_ptr<redisContext, void (*)(redisContext*)> own(c, redisFree);
      if (c == nullptr || Run(c, {"SUBSCRIBE", "+switch-master"}) == nullptr) {
        // Waits one second before the next attempt, in five steps of 200 ms so that a stop is
        // still seen soon.
        for (int i = 0; i < 5 && !stop_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        continue;
      }
      // A switch may have come while no sentinel was listened to.
      Forget();
      while (!stop_) {
        void* raw = nullptr;
        // Takes only replies already in the buffer, and null means that none is complete yet.
        // Several messages from one read are therefore handled before the socket is polled again.
        if (redisReaderGetReply(c->reader, &raw) != REDIS_OK) break;
        if (raw == nullptr) {
          pollfd p{c->fd, POLLIN, 0};
          const int n = ::poll(&p, 1, kPollMs);
          // An n of 0 means a quiet interval and keeps the connection. An error or a closed socket
          // leaves the inner loop and connects anew.
          if (n < 0 || (n > 0 && redisBufferRead(c) != REDIS_OK)) break;
          continue;
        }
        // The name is compared with the space after it, so master "main" does not react to a
        // switch of "main2".
        ReplyPtr m(static_cast<redisReply*>(raw), freeReplyObject);
        // ["message", "+switch-master", "<name> <old ip> <old port> <new
        // ip> <new port>"]
        if (m->type == REDIS_REPLY_ARRAY && m->elements == 3 &&
            Text(m->element[0]) == "message" &&
            Text(m->element[2]).rfind(address_.master + " ", 0) == 0) {
          FLOG_WARNF("sentinel %s: %s", sentinel.Text(),
                     "+switch-master " + Text(m->element[2]));
          // The address in the message is only logged. The next lookup asks the sentinels and
          // checks the node's role before using it.
          Forget();
        }
      }
    }
  });
}

// The lock stays held during a refresh, so concurrent requests wait for one answer instead of each
// asking the nodes.
std::optional<HostPort> RedisNodeMap::NodeFor(uint16_t slot, std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!known_ && !refresh(why)) return std::nullopt;
  const uint8_t i = owner_[slot];
  if (i == kUnknownOwner || i >= primaries_.size()) {
    why = "no cluster node serves slot " + std::to_string(slot);
    // The gap may be temporary, so the next lookup fetches a new map.
    known_ = false;
    return std::nullopt;
  }
  return primaries_[i];
}

// Returns a copy that later refreshes do not touch, or an empty list with the reason in why.
std::vector<HostPort> RedisNodeMap::Primaries(std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!known_ && !refresh(why)) return {};
  return primaries_;
}

void RedisNodeMap::Forget() {
  if (address_.kind == RedisAddress::Kind::kSingle) return;
  std::lock_guard<std::mutex> lock(mu_);
  known_ = false;
}

// Records the new owner of the slot and adds the node if it is unknown, which also makes it one of
// the first nodes that askCluster tries. Index 255 is never given out, as it marks a slot without
// owner.
void RedisNodeMap::Moved(uint16_t slot, const HostPort& to) {
  moves_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu_);
  size_t i = 0;
  while (i < primaries_.size() && !(primaries_[i] == to)) ++i;
  if (i == primaries_.size() && i < kUnknownOwner) primaries_.push_back(to);
  if (i < kUnknownOwner) owner_[slot] = static_cast<uint8_t>(i);
  known_ = false;  // other slots may have moved with it
}

// An ASK holds for one command while a slot is being moved, so the map stays as it is.
void RedisNodeMap::NoteAsk() { asks_.fetch_add(1, std::memory_order_relaxed); }

// Callers hold mu_. Within 100 ms of a failed attempt's start, the earlier reason is returned
// without asking anyone.
bool RedisNodeMap::refresh(std::string& why) {
  // While no sentinel or cluster node answers, every request would wait on
  // their timeouts in turn: one asking per pause is enough.
  constexpr auto kPause = std::chrono::milliseconds(100);
  const auto now = std::chrono::steady_clock::now();
  if (now - lastFailed_ < kPause) {
    why = lastWhy_;
    return false;
  }
  const bool ok = address_.kind == RedisAddress::Kind::kSentinel
                      ? askSentinels(why)
                      : askCluster(why);
  known_ = ok;
  if (!ok) {
    lastFailed_ = now;
    lastWhy_ = why;
  }
  return ok;
}

// Tries the sentinels in their configured order and takes the first primary that confirms its
// role. If none does, why holds the last recorded reason and the old table stays.
bool RedisNodeMap::askSentinels(std::string& why) {
  for (const HostPort& sentinel : address_.nodes) {
    std::string dialWhy;
    // Sentinels usually have no password: one that refuses AUTH is asked
    // anyway (it then answers only if it needs none).
    redisContext* c = Dial(sentinel, "", 0, timeout_, dialWhy);
    if (c == nullptr) {
      why = "sentinel " + dialWhy;
      continue;
    }
    std::unique_ptr<redisContext, void (*)(redisContext*)> own(c, redisFree);
    if (!address_.password.empty()) Run(c, {"AUTH", address_.password});
    ReplyPtr r =
        Run(c, {"SENTINEL", "get-master-addr-by-name", address_.master});
    // A sentinel that does not know the master answers nil instead of the pair of host and port.
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2) {
      why = "sentinel " + sentinel.Text() + " does not know master '" +
            address_.master + "'";
      continue;
    }
    int port = 0;
    if (!ParseInt(Text(r->element[1]), port)) continue;
    HostPort primary{Text(r->element[0]), port};
    // A sentinel may still name the old primary for a moment after a
    // failover: the node itself must say it is the primary.
    std::string roleWhy;
    redisContext* p =
        Dial(primary, address_.password, address_.db, timeout_, roleWhy);
    if (p == nullptr) {
      why = "primary " + roleWhy;
      continue;
    }
    std::unique_ptr<redisContext, void (*)(redisContext*)> ownP(p, redisFree);
    ReplyPtr role = Run(p, {"ROLE"});
    if (role == nullptr || role->type != REDIS_REPLY_ARRAY ||
        role->elements < 1 || Text(role->element[0]) != "master") {
      why = "sentinel " + sentinel.Text() + " names " + primary.Text() +
            ", which is not a primary";
      continue;
    }
    // The first primary found is no failover; only a change from a known one is counted.
    if (!primaries_.empty() && !(primaries_[0] == primary)) {
      failovers_.fetch_add(1, std::memory_order_relaxed);
      FLOG_WARNF("session store primary is now %s (was %s)", primary.Text(),
                 primaries_[0].Text());
    }
    primaries_ = {primary};
    owner_.fill(0);
    return true;
  }
  return false;
}

bool RedisNodeMap::askCluster(std::string& why) {
  // The nodes known from the last map first, then the configured ones.
  std::vector<HostPort> seeds = primaries_;
  // The configured nodes stay as a fallback for when none of the known ones answers.
  seeds.insert(seeds.end(), address_.nodes.begin(), address_.nodes.end());
  for (const HostPort& seed : seeds) {
    std::string dialWhy;
    redisContext* c = Dial(seed, address_.password, 0, timeout_, dialWhy);
    if (c == nullptr) {
      why = "cluster node " + dialWhy;
      continue;
    }
    std::unique_ptr<redisContext, void (*)(redisContext*)> own(c, redisFree);
    ReplyPtr r = Run(c, {"CLUSTER", "SLOTS"});
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements == 0) {
      why = "cluster node " + seed.Text() + " gave no slot map" +
            (r != nullptr && r->type == REDIS_REPLY_ERROR ? ": " + Text(r.get())
                                                          : std::string());
      continue;
    }
    // The new map is built in locals, so a seed with an unusable answer leaves the current table
    // untouched.
    std::vector<HostPort> primaries;
    std::array<uint8_t, 16384> owner{};
    owner.fill(kUnknownOwner);
    for (size_t i = 0; i < r->elements; ++i) {
      // Each entry holds the first slot, the last slot and then the nodes, with the primary first.
      // Replicas after it are not read.
      const redisReply* range = r->element[i];
      if (range->type != REDIS_REPLY_ARRAY || range->elements < 3 ||
          range->element[2]->type != REDIS_REPLY_ARRAY ||
          range->element[2]->elements < 2) {
        continue;
      }
      const redisReply* node = range->element[2];
      HostPort hp{Text(node->element[0]),
                  static_cast<int>(node->element[1]->integer)};
      // A node that does not know its own address answers "".
      if (hp.host.empty()) hp.host = seed.host;
      size_t k = 0;
      while (k < primaries.size() && !(primaries[k] == hp)) ++k;
      if (k == primaries.size()) {
        // No index is left for this node, so its slots stay without an owner and NodeFor reports
        // them as unserved.
        if (k >= kUnknownOwner) continue;
        primaries.push_back(hp);
      }
      const long long from = range->element[0]->integer;
      const long long to = range->element[1]->integer;
      // Both ends are included: 0 to 5460 marks 5461 slots. The bounds keep a bad range from
      // writing outside the array.
      for (long long s = from; s <= to && s < 16384; ++s) {
        if (s >= 0) owner[static_cast<size_t>(s)] = static_cast<uint8_t>(k);
      }
    }
    if (primaries.empty()) {
      why = "cluster node " + seed.Text() + " gave an empty slot map";
      continue;
    }
    // A primary that is one no more was failed over (a slot moved to
    // another primary by a reshard is no failover).
    for (const HostPort& was : primaries_) {
      // Compares the old primaries with the new list. On the first map there are no old ones, so
      // nothing is counted.
      bool still = false;
      for (const HostPort& now : primaries) still = still || now == was;
      if (!still) {
        failovers_.fetch_add(1, std::memory_order_relaxed);
        FLOG_WARNF("session store cluster node %s is no longer a primary",
                   was.Text());
      }
    }
    // Both are replaced together, because owner_ holds indexes into this very list.
    primaries_ = std::move(primaries);
    owner_ = owner;
    return true;
  }
  return false;
}

}  // namespace store
