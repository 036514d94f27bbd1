#include "lib/game/store/redis_store.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>

#include "lib/game/store/record.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"

namespace store {
namespace {

// KEYS[1]: the session key; KEYS[2]: its shard's rounds stream; KEYS[3]:
// its shard's index of sessions owing their wallet (WalletDueKey). ARGV[1]:
// the version the caller's copy was read at (0: none stored; 'n': a copy
// never read, answered {"absent"} when nothing is stored, so that the
// caller looks for the session under its legacy name before making one).
// ARGV[2]: the idle limit in milliseconds. ARGV[3]: the request's idempotency
// key ('': none). ARGV[4] the new record and ARGV[5] the write's id, both
// absent for an access that changes nothing; then ARGV[6] the value to keep
// under the key
// (''), ARGV[7] the round kept for recall ('': no round) and ARGV[8] the
// round as archived; ARGV[9] when the session plays on a wallet: when what
// it owes is next due ('0': nothing owed), and ARGV[10] its member in the
// index.
// Returns {"replay", version, kept value} when a value is kept under the
// key (nothing is written, whatever the version); {"ok", version} when the
// copy was current (and the record is written), else {"stale", stored
// version, stored record} ({"stale", 0} when none is stored) without
// writing anything, or {"fenced", version} when a read-back already
// declared this write not made (see kResolveScript).
// The session's hash: "v" the version, "r" the record, "w" the ids of its
// last four writes (so a read-back can tell whether a write whose answer
// was lost was made), "c" a write id fenced off; the kept replies under
// "k:<key>", their keys in a ring "q0".."q31" with "qn" counting them (the
// latest 32 are kept); the latest 10 rounds in "h0".."h9", "hn" counting
// them. A round is appended to the stream in the same call, so no round is
// paid without being archived. One read and one write of the hash serve the
// whole call. A session that owes its wallet ("o" set) never expires: its
// record is the only one of what the wallet is owed.
constexpr std::string_view kAccessScript = R"lua(
local f = redis.call('HMGET', KEYS[1], 'v', 'c', 'w', 'hn', 'qn',
                      'k:' .. ARGV[3], 'o')
local owes = f[7]
local stored = tonumber(f[1] or '0')
if ARGV[3] ~= '' and f[6] then
  -- A write call answered from its kept reply writes its id under "y", so
  -- that a WAIT after it also covers the write that made the reply.
  if ARGV[5] then redis.call('HSET', KEYS[1], 'y', ARGV[5]) end
  return {'replay', stored, f[6]}
end
if ARGV[1] == 'n' and stored == 0 then return {'absent'} end
if stored ~= tonumber(ARGV[1]) then
  if stored == 0 then return {'stale', 0} end
  return {'stale', stored, redis.call('HGET', KEYS[1], 'r')}
end
if ARGV[4] then
  if f[2] == ARGV[5] then return {'fenced', stored} end
  stored = stored + 1
  local set = {'v', stored, 'r', ARGV[4],
               'w', ARGV[5] .. string.sub(f[3] or '', 1, 48)}
  if ARGV[3] ~= '' and ARGV[6] ~= '' then
    local n = tonumber(f[5] or '0')
    local q = 'q' .. (n % 32)
    if n >= 32 then
      local old = redis.call('HGET', KEYS[1], q)
      if old then redis.call('HDEL', KEYS[1], 'k:' .. old) end
    end
    for _, v in ipairs({'k:' .. ARGV[3], ARGV[6], q, ARGV[3], 'qn', n + 1}) do
      set[#set + 1] = v
    end
  end
  if ARGV[7] ~= '' then
    local n = tonumber(f[4] or '0')
    for _, v in ipairs({'h' .. (n % 10), ARGV[7], 'hn', n + 1}) do
      set[#set + 1] = v
    end
    redis.call('XADD', KEYS[2], '*', 'r', ARGV[8])
  end
  if ARGV[9] and ARGV[9] ~= '' then
    if ARGV[9] == '0' then
      redis.call('ZREM', KEYS[3], ARGV[10])
      if owes then redis.call('HDEL', KEYS[1], 'o') end
      owes = false
    else
      redis.call('ZADD', KEYS[3], ARGV[9], ARGV[10])
      set[#set + 1] = 'o'
      set[#set + 1] = '1'
      owes = true
    end
  end
  redis.call('HSET', KEYS[1], unpack(set))
end
if stored > 0 then
  if owes then
    redis.call('PERSIST', KEYS[1])
  else
    redis.call('PEXPIRE', KEYS[1], ARGV[2])
  end
end
return {'ok', stored}
)lua";

// Settles a write whose answer never came. KEYS[1]: the session key.
// ARGV[1]: the version the write was made from. ARGV[2]: the write's id.
// ARGV[3]: the idle limit in milliseconds.
// Returns {"applied"} when the write was made; {"fenced"} when it was not and
// now never will be (its id is recorded so the access script refuses it if
// it arrives later); {"moved"} when another write came first, which the
// version check of the late write refuses.
constexpr std::string_view kResolveScript = R"lua(
local w = redis.call('HGET', KEYS[1], 'w') or ''
for i = 1, #w, 16 do
  if string.sub(w, i, i + 15) == ARGV[2] then return {'applied'} end
end
if tonumber(redis.call('HGET', KEYS[1], 'v') or '0') == tonumber(ARGV[1]) then
  redis.call('HSET', KEYS[1], 'c', ARGV[2])
  redis.call('PEXPIRE', KEYS[1], ARGV[3])
  return {'fenced'}
end
return {'moved'}
)lua";

// A write's id: 16 hex digits, a random prefix of this process and a count,
// so ids never repeat across instances and restarts.
std::string NewWriteId() {
  static const uint64_t prefix = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<uint64_t> count{0};
  const uint64_t id = prefix + count.fetch_add(1, std::memory_order_relaxed);
  char buf[17];
  std::snprintf(buf, sizeof(buf), "%016llx",
                static_cast<unsigned long long>(id));
  return std::string(buf, 16);
}

// Guest ids: the counter's first value is 1, so ids start at 100001.
constexpr std::string_view kGuestCounterKey = "mosvek:guest:last";
constexpr int64_t kGuestIdBase = 100000;
constexpr int64_t kGuestIdFailoverGap = 100000;

timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

// One hiredis connection. Not thread-safe: used by one call at a time.
class RedisStore::Connection {
 public:
  Connection(redisContext* c, std::string node, uint64_t epoch)
      : c_(c), node_(std::move(node)), epoch_(epoch) {}
  ~Connection() { redisFree(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command; the reply, or nullptr when the connection failed
  // (then `broken()` and `error()` tell why).
  std::unique_ptr<redisReply, void (*)(void*)> Command(
      const std::vector<std::string_view>& args) {
    return RunCommand(c_, args);
  }
  bool broken() const { return c_->err != 0; }
  std::string error() const { return node_ + ": " + c_->errstr; }
  // Whether the connection can carry a command: Redis has not closed it
  // while it sat in the pool (it restarted, or dropped idle clients) and
  // nothing unread waits on it. A command written to a connection Redis
  // had closed is never run, yet its failure would look like a lost
  // answer: checking first keeps that case a plain "not sent".
  bool Usable() const {
    char byte;
    const ssize_t n = ::recv(c_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  bool SetTimeout(std::chrono::milliseconds ms) {
    return redisSetTimeout(c_, ToTimeval(ms)) == REDIS_OK;
  }
  // "host:port" of the node it is connected to.
  const std::string& node() const { return node_; }
  // The store's epoch (see noteFailure) when the connection was made: one
  // made before the store last went down or came back is not used again.
  uint64_t epoch() const { return epoch_; }

 private:
  redisContext* c_;
  const std::string node_;
  const uint64_t epoch_;
};

RedisStore::RedisStore(RedisAddress address, Options options,
                       logic::SlotRegistry& local)
    : options_(options),
      nodes_(std::move(address), options.timeout),
      local_(local) {
  nodes_.WatchSentinels();
}

RedisStore::~RedisStore() = default;

std::string RedisStore::Describe() const { return nodes_.address().Describe(); }

std::string RedisStore::DescribeNodes() {
  std::string why;
  const std::vector<HostPort> primaries = nodes_.Primaries(why);
  if (primaries.empty()) return "no primary found: " + why;
  std::string out = primaries.size() == 1 ? "primary " : "primaries ";
  for (size_t i = 0; i < primaries.size(); ++i) {
    if (i > 0) out += ", ";
    out += primaries[i].Text();
  }
  return out;
}

void RedisStore::noteFailure(const std::string& reason, uint64_t epoch) {
  errors_.fetch_add(1, std::memory_order_relaxed);
  metrics::Server().store_errors.Inc();
  // Only a call begun since the store last went down or came back may say
  // it went down: one begun before (a connect racing Redis's return, or a
  // pooled connection Redis dropped) reports the old state, and counting it
  // made the outage lines flap several times as Redis came back.
  if (epoch != epoch_.load()) return;
  if (!down_.exchange(true)) {
    epoch_.fetch_add(1);
    outages_.fetch_add(1, std::memory_order_relaxed);
    FLOG_FAILUREF("session store unreachable %s: %s", Describe(), reason);
  }
}

void RedisStore::noteSuccess(uint64_t epoch) {
  if (!down_.load(std::memory_order_relaxed) || epoch != epoch_.load()) return;
  if (down_.exchange(false)) {
    epoch_.fetch_add(1);
    FLOG_WARNF("session store reachable again %s", Describe());
  }
}

std::unique_ptr<RedisStore::Connection> RedisStore::connect(
    const HostPort& node, std::chrono::milliseconds timeout) {
  const uint64_t epoch = epoch_.load();
  const RedisAddress& a = nodes_.address();
  std::string why;
  roundTrips_.fetch_add((a.password.empty() ? 0 : 1) + (a.db == 0 ? 0 : 1),
                        std::memory_order_relaxed);
  redisContext* raw = Dial(node, a.password, a.db, timeout, why);
  if (raw == nullptr) {
    noteFailure(why, epoch);
    nodes_.Forget();  // a failover or a node gone: ask where keys are again
    return nullptr;
  }
  return std::make_unique<Connection>(raw, node.Text(), epoch);
}

std::unique_ptr<RedisStore::Connection> RedisStore::acquire(
    const HostPort& node) {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    auto it = pools_.find(node.Text());
    while (it != pools_.end() && !it->second.empty()) {
      std::unique_ptr<Connection> c = std::move(it->second.back());
      it->second.pop_back();
      if (c->epoch() == epoch_.load() && c->Usable()) return c;
    }
  }
  return connect(node, options_.timeout);
}

void RedisStore::release(std::unique_ptr<Connection> c) {
  if (c == nullptr || c->broken() || c->epoch() != epoch_.load()) return;
  std::lock_guard<std::mutex> lock(poolMu_);
  pools_[c->node()].push_back(std::move(c));
}

RedisStore::Routed RedisStore::route(uint16_t slot,
                                     const std::vector<std::string_view>& args,
                                     std::chrono::milliseconds answer,
                                     int replicas) {
  // Hops: redirections and a new primary asked for; each waits a little
  // longer, since a failover or a slot's move takes a moment.
  constexpr int kHops = 6;
  std::optional<HostPort> ask;
  std::string lastWhy;
  for (int hop = 0; hop < kHops; ++hop) {
    if (hop > 1 && !ask) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25 << (hop - 2)));
    }
    std::string why;
    std::optional<HostPort> node = ask ? ask : nodes_.NodeFor(slot, why);
    if (const int64_t f = nodes_.Failovers(),
        seen = failoversCounted_.exchange(f);
        f > seen) {
      metrics::Server().store_failovers.Inc(static_cast<double>(f - seen));
    }
    if (!node) {
      noteFailure(why, epoch_.load());
      return {};
    }
    std::unique_ptr<Connection> c = acquire(*node);
    if (c == nullptr) return {};
    const uint64_t epoch = c->epoch();
    if (ask) {
      roundTrips_.fetch_add(1, std::memory_order_relaxed);
      auto r = c->Command({"ASKING"});
      if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
        noteFailure(r == nullptr ? c->error() : "ASKING refused", epoch);
        return {};
      }
    }
    ask.reset();
    if (answer != options_.timeout && !c->SetTimeout(answer)) {
      noteFailure("cannot set a timeout", epoch);
      return {};
    }
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    auto r = c->Command(args);
    if (r == nullptr) {
      noteFailure(c->error(), epoch);
      nodes_.Forget();
      return {nullptr, true};
    }
    if (r->type == REDIS_REPLY_ERROR) {
      const std::string_view err(r->str, r->len);
      if (std::optional<Redirect> to = ParseRedirect(err)) {
        if (to->ask) {
          nodes_.NoteAsk();
          ask = to->to;
        } else {
          nodes_.Moved(to->slot, to->to);
        }
        metrics::Server()
            .store_redirections.With({to->ask ? "ask" : "moved"})
            .Inc();
        lastWhy = std::string(err);
        if (answer != options_.timeout) c->SetTimeout(options_.timeout);
        release(std::move(c));
        continue;
      }
      if (IsNotPrimary(err)) {
        // Not run: the node was demoted, or the cluster is moving the slot.
        lastWhy = c->node() + ": " + std::string(err);
        nodes_.Forget();
        continue;
      }
    }
    const bool waits = replicas > 0 && r->type != REDIS_REPLY_ERROR;
    if (waits) {
      // WAIT answers within the call's own bound; its socket waits a
      // little longer, so that its answer is read rather than timed out.
      const std::string n = std::to_string(replicas);
      const std::string ms = std::to_string(answer.count());
      roundTrips_.fetch_add(1, std::memory_order_relaxed);
      const bool bounded = c->SetTimeout(answer + options_.timeout);
      std::unique_ptr<redisReply, void (*)(void*)> w(nullptr, freeReplyObject);
      if (bounded) w = c->Command({"WAIT", n, ms});
      if (w == nullptr || w->type != REDIS_REPLY_INTEGER ||
          w->integer < replicas) {
        // Run on the primary, but not yet on enough replicas: a failover
        // now could lose it.
        const bool counted = w != nullptr && w->type == REDIS_REPLY_INTEGER;
        FLOG_WARNF("session store %s: %s of %s replicas confirmed a write",
                   c->node(), counted ? std::to_string(w->integer) : "none", n);
        return {nullptr, true, true};
      }
    }
    if ((waits || answer != options_.timeout) &&
        !c->SetTimeout(options_.timeout)) {
      c.reset();  // answered, but not fit to be pooled
    }
    noteSuccess(epoch);
    release(std::move(c));
    return {std::shared_ptr<redisReply>(r.release(), freeReplyObject), false};
  }
  noteFailure("no primary took the command after " + std::to_string(kHops) +
                  " tries: " + lastWhy,
              epoch_.load());
  return {};
}

RedisStore::Routed RedisStore::runSha(
    uint16_t slot, std::string_view script, std::string& sha,
    const std::vector<std::string_view>& keysAndArgs,
    std::chrono::milliseconds answer, int replicas) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (sha.empty()) {
      Routed loaded = route(slot, {"SCRIPT", "LOAD", script}, options_.timeout);
      if (loaded.reply == nullptr || loaded.reply->type != REDIS_REPLY_STRING) {
        if (loaded.reply != nullptr) {
          noteFailure("SCRIPT LOAD failed", epoch_.load());
        }
        return {};
      }
      sha.assign(loaded.reply->str, loaded.reply->len);
    }
    std::vector<std::string_view> argv = {"EVALSHA", sha};
    argv.insert(argv.end(), keysAndArgs.begin(), keysAndArgs.end());
    Routed r = route(slot, argv, answer, replicas);
    if (r.reply != nullptr && r.reply->type == REDIS_REPLY_ERROR &&
        std::string_view(r.reply->str, r.reply->len).rfind("NOSCRIPT", 0) ==
            0) {
      sha.clear();  // a node that restarted, or one not used before
      continue;
    }
    return r;
  }
  return {};
}

RedisStore::ScriptReply RedisStore::runScript(
    const std::vector<std::string>& args, bool write) {
  ScriptReply out;
  std::string sha;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    sha = scriptSha_;
  }
  std::vector<std::string_view> argv = {"3"};
  for (const std::string& a : args) argv.push_back(a);
  // A write, once sent, commits whenever Redis runs it: its answer is worth
  // waiting for longer than a read's.
  Routed r = runSha(KeySlot(args[0]), kAccessScript, sha, argv,
                    write ? options_.commit_timeout : options_.timeout,
                    write ? options_.replicas : 0);
  if (!sha.empty()) {
    std::lock_guard<std::mutex> lock(poolMu_);
    scriptSha_ = sha;
  }
  if (r.reply == nullptr) {
    if (write && r.unconfirmed) {
      out.kind = ScriptReply::kUnconfirmed;
    } else if (write && r.sent) {
      out.kind = ScriptReply::kLost;
    }
    return out;
  }
  if (r.reply->type == REDIS_REPLY_ERROR) {
    noteFailure("EVALSHA: " + std::string(r.reply->str, r.reply->len),
                epoch_.load());
    return out;
  }
  if (r.reply->type != REDIS_REPLY_ARRAY || r.reply->elements < 1) {
    noteFailure("unexpected reply to the access script", epoch_.load());
    return out;
  }
  for (size_t i = 0; i < r.reply->elements; ++i) {
    const redisReply* e = r.reply->element[i];
    if (e->type == REDIS_REPLY_INTEGER) {
      out.values.push_back(std::to_string(e->integer));
    } else if (e->type == REDIS_REPLY_STRING || e->type == REDIS_REPLY_STATUS) {
      out.values.emplace_back(e->str, e->len);
    } else {
      out.values.emplace_back();
    }
  }
  if (out.values[0] != "absent" && out.values.size() < 2) {
    noteFailure("unexpected reply to the access script", epoch_.load());
    out.values.clear();
    return out;
  }
  out.kind = ScriptReply::kAnswered;
  return out;
}

std::optional<std::string> RedisStore::resolveLostWrite(
    const std::string& key, int64_t read, const std::string& writeId) {
  const std::string version = std::to_string(read);
  const std::string idle =
      std::to_string(std::chrono::milliseconds(options_.idle).count());
  // On the key's primary, which after a failover is the new one: a write
  // the old one took but never passed on is lost with it, and fenced here.
  Routed r = route(KeySlot(key),
                   {"EVAL", kResolveScript, "1", key, version, writeId, idle},
                   options_.commit_timeout);
  if (r.reply == nullptr) return std::nullopt;
  if (r.reply->type != REDIS_REPLY_ARRAY || r.reply->elements < 1 ||
      r.reply->element[0]->type != REDIS_REPLY_STRING) {
    noteFailure("unexpected reply to the read-back", epoch_.load());
    return std::nullopt;
  }
  return std::string(r.reply->element[0]->str, r.reply->element[0]->len);
}

SessionStore::Opened RedisStore::Open(std::string_view game_type,
                                      std::string_view uid) {
  std::shared_ptr<logic::Slot> slot = local_.FindSlot(game_type, uid);
  if (slot != nullptr) return {std::move(slot), true};
  // A copy this instance has never read: taken to be a new session, which
  // the access script corrects when one is stored.
  return {logic::Fresh(game_type, uid), false};
}

Sync RedisStore::SaveUserData(logic::Slot& slot, bool changed) {
  logic::PendingCommit& pending = *slot.pending;
  const int shard = ShardOf(slot.dbo.GameType, slot.dbo.Uid);
  const int64_t read = slot.storeVersion;
  std::vector<std::string> args = {
      SessionKey(slot.dbo.GameType, slot.dbo.Uid),
      ShardStreamKey(kRoundStreamKey, shard),
      WalletDueKey(shard),
      read == 0 ? "n" : std::to_string(read),
      std::to_string(std::chrono::milliseconds(options_.idle).count()),
      pending.replyKey};
  std::string writeId;
  if (changed) {
    slot.storeVersion = read + 1;  // the version this write makes
    args.push_back(ToRecord(slot).SerializeAsString());
    slot.storeVersion = read;
    writeId = NewWriteId();
    args.push_back(writeId);
    args.push_back(std::move(pending.replyValue));
    args.push_back(std::move(pending.round));
    args.push_back(std::move(pending.fullRound));
    if (slot.OnWallet()) {
      args.push_back(std::to_string(slot.walletDueMs));
      args.push_back(slot.Key());
    }
  }
  ScriptReply r = runScript(args, changed);
  if (r.kind == ScriptReply::kAnswered && r.values[0] == "absent") {
    // Nothing under the current name: the session may still be under the
    // name of before the shards. Nothing was written yet.
    if (!adoptLegacy(slot.dbo.GameType, slot.dbo.Uid)) {
      slot.storeVersion = -1;
      return Sync::kDown;
    }
    args[3] = "0";
    r = runScript(args, changed);
  }
  if (r.kind == ScriptReply::kLost) {
    return settleLostWrite(slot, args[0], read, writeId);
  }
  if (r.kind == ScriptReply::kUnconfirmed) {
    // Stored on the primary, not yet on its replicas: kept if the primary
    // lives, lost if it fails over now.
    slot.storeVersion = -1;
    unknownCommits_.fetch_add(1, std::memory_order_relaxed);
    FLOG_FAILUREF(
        "session store: no replica confirmed a write to %s in time: its "
        "outcome is unknown",
        args[0]);
    return Sync::kUnknown;
  }
  if (r.kind != ScriptReply::kAnswered || r.values[0] == "fenced" ||
      r.values[0] == "absent") {
    slot.storeVersion = -1;  // unknown: read again before any use
    return Sync::kDown;
  }
  const std::vector<std::string>& v = r.values;
  const int64_t version = std::stoll(v[1]);
  if (v[0] == "replay") {
    // The copy may hold this request's own change, never stored.
    slot.storeVersion = -1;
    if (!changed && options_.replicas > 0 && !replicated(args[0])) {
      return Sync::kUnknown;
    }
    pending.replyValue = v.size() > 2 ? v[2] : std::string();
    return Sync::kReplay;
  }
  if (changed) {
    // Kept in the copy only once stored (see internal::Settle).
    pending.replyValue = std::move(args[8]);
  }
  if (v[0] == "ok") {
    slot.storeVersion = version;
    return Sync::kOk;
  }
  if (version == 0) {
    // Expired or never stored: a new session, as after an idle sweep.
    slot.ResetToDefaults();
    slot.storeVersion = 0;
    return Sync::kStale;
  }
  SessionRecord record;
  if (v.size() < 3 || !record.ParseFromString(v[2])) {
    noteFailure("unreadable session record under " + args[0], epoch_.load());
    slot.storeVersion = -1;
    return Sync::kDown;
  }
  FromRecord(record, slot);
  slot.storeVersion = version;
  return Sync::kStale;
}

std::optional<bool> RedisStore::adoptLegacy(std::string_view game_type,
                                            std::string_view uid) {
  // Copies the old hash under the new name unless one is there already,
  // with its place in the wallet index. KEYS[1]: the new session key;
  // KEYS[2]: its shard's wallet index. ARGV[1]: the idle limit in ms;
  // ARGV[2]: the index member; ARGV[3]: its due time ('': not owing); then
  // the hash's fields and values.
  static constexpr std::string_view kAdopt = R"lua(
if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end
redis.call('HSET', KEYS[1], unpack(ARGV, 4))
if ARGV[3] ~= '' then
  redis.call('ZADD', KEYS[2], ARGV[3], ARGV[2])
else
  redis.call('PEXPIRE', KEYS[1], ARGV[1])
end
return 1
)lua";
  const std::string legacy = LegacySessionKey(game_type, uid);
  Routed old = route(KeySlot(legacy), {"HGETALL", legacy}, options_.timeout);
  if (old.reply == nullptr || old.reply->type != REDIS_REPLY_ARRAY) {
    if (old.reply != nullptr) {
      noteFailure("unexpected reply to HGETALL", epoch_.load());
    }
    return std::nullopt;
  }
  if (old.reply->elements == 0) return false;
  const std::string key = SessionKey(game_type, uid);
  const std::string member = logic::SessionMapKey(game_type, uid);
  const std::string idle =
      std::to_string(std::chrono::milliseconds(options_.idle).count());
  const std::string dueKey = WalletDueKey(ShardOf(game_type, uid));
  std::string due;
  std::vector<std::string_view> argv = {"EVAL", kAdopt, "2",   key,
                                        dueKey, idle,   member};
  for (size_t i = 0; i + 1 < old.reply->elements; i += 2) {
    if (std::string_view(old.reply->element[i]->str,
                         old.reply->element[i]->len) == "o") {
      Routed score = route(KeySlot(kWalletDueKey),
                           {"ZSCORE", kWalletDueKey, member}, options_.timeout);
      if (score.reply == nullptr) return std::nullopt;
      due = score.reply->type == REDIS_REPLY_STRING
                ? std::string(score.reply->str, score.reply->len)
                : "0";  // owing but not listed: due at once
    }
  }
  argv.push_back(due);
  for (size_t i = 0; i < old.reply->elements; ++i) {
    argv.emplace_back(old.reply->element[i]->str, old.reply->element[i]->len);
  }
  Routed adopted = route(KeySlot(key), argv, options_.commit_timeout);
  if (adopted.reply == nullptr || adopted.reply->type != REDIS_REPLY_INTEGER) {
    return std::nullopt;
  }
  // The new copy is the session now (this one, or one another instance
  // moved first): the old name goes.
  if (route(KeySlot(legacy), {"DEL", legacy}, options_.timeout).reply ==
      nullptr) {
    return std::nullopt;
  }
  if (!due.empty()) {
    route(KeySlot(kWalletDueKey), {"ZREM", kWalletDueKey, member},
          options_.timeout);
  }
  if (adopted.reply->integer == 1) {
    FLOG_INFOF("session moved from %s to %s", legacy, key);
  }
  return true;
}

bool RedisStore::replicated(const std::string& key) {
  // A write of this connection's own, so that WAIT counts the replicas
  // that hold everything written to the key before it.
  static constexpr std::string_view kTouch =
      "redis.call('HSET', KEYS[1], 'y', ARGV[1]) return 1";
  const std::string id = NewWriteId();
  const Routed r = route(KeySlot(key), {"EVAL", kTouch, "1", key, id},
                         options_.commit_timeout, options_.replicas);
  return r.reply != nullptr && r.reply->type == REDIS_REPLY_INTEGER;
}

Sync RedisStore::settleLostWrite(logic::Slot& slot, const std::string& key,
                                 int64_t read, const std::string& writeId) {
  const std::optional<std::string> state = resolveLostWrite(key, read, writeId);
  if (state == "applied") {
    slot.storeVersion = read + 1;
    return Sync::kOk;
  }
  slot.storeVersion = -1;         // read again before any use
  if (state) return Sync::kDown;  // not written, and it never will be
  unknownCommits_.fetch_add(1, std::memory_order_relaxed);
  FLOG_FAILUREF(
      "session store did not confirm a write to %s: its outcome is unknown",
      key);
  return Sync::kUnknown;
}

std::optional<std::vector<std::string>> RedisStore::Rounds(
    std::string_view game_type, std::string_view uid, size_t n) {
  const std::string key = SessionKey(game_type, uid);
  std::vector<std::string> fields = {"hn"};
  for (size_t i = 0; i < logic::kKeptRounds; ++i) {
    fields.push_back("h" + std::to_string(i));
  }
  std::vector<std::string_view> argv = {"HMGET", key};
  for (const std::string& f : fields) argv.push_back(f);
  Routed r = route(KeySlot(key), argv, options_.timeout);
  if (r.reply == nullptr || r.reply->type != REDIS_REPLY_ARRAY ||
      r.reply->elements != fields.size()) {
    if (r.reply != nullptr) {
      noteFailure("unexpected reply to HMGET", epoch_.load());
    }
    return std::nullopt;
  }
  std::vector<std::string> out;
  int64_t written = 0;
  if (r.reply->element[0]->type == REDIS_REPLY_STRING) {
    written = std::strtoll(r.reply->element[0]->str, nullptr, 10);
  }
  const auto kept = static_cast<int64_t>(logic::kKeptRounds);
  for (int64_t i = written - 1; i >= 0 && i >= written - kept; --i) {
    if (out.size() >= n) break;
    const redisReply* e = r.reply->element[1 + (i % kept)];
    if (e->type != REDIS_REPLY_STRING) break;
    out.emplace_back(e->str, e->len);
  }
  return out;
}

std::optional<std::vector<SessionStore::Owing>> RedisStore::OwingSessions(
    int64_t due_by_ms, size_t n) {
  const std::string by = std::to_string(due_by_ms);
  const std::string count = std::to_string(n);
  std::vector<Owing> out;
  // Each shard's index, then the index of before the shards: a session
  // found there is moved under its current name (and index) first.
  for (int shard = 0; shard <= kShards; ++shard) {
    const bool legacy = shard == kShards;
    const std::string key =
        legacy ? std::string(kWalletDueKey) : WalletDueKey(shard);
    Routed r = route(KeySlot(key),
                     {"ZRANGE", key, "-inf", by, "BYSCORE", "LIMIT", "0", count,
                      "WITHSCORES"},
                     options_.timeout);
    if (r.reply == nullptr || r.reply->type != REDIS_REPLY_ARRAY) {
      if (r.reply != nullptr) {
        noteFailure("unexpected reply to ZRANGE", epoch_.load());
      }
      return std::nullopt;
    }
    for (size_t i = 0; i + 1 < r.reply->elements; i += 2) {
      const redisReply* m = r.reply->element[i];
      const redisReply* score = r.reply->element[i + 1];
      if (m->type != REDIS_REPLY_STRING || score->type != REDIS_REPLY_STRING) {
        continue;
      }
      auto parts = logic::SplitSessionMapKey(std::string_view(m->str, m->len));
      if (!parts) continue;
      if (legacy && !adoptLegacy(parts->first, parts->second)) continue;
      out.push_back({std::move(parts->first), std::move(parts->second),
                     std::strtoll(score->str, nullptr, 10)});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Owing& a, const Owing& b) { return a.dueMs < b.dueMs; });
  if (out.size() > n) out.resize(n);
  return out;
}

bool RedisStore::ClaimOwing(const Owing& owing, int64_t now_ms,
                            int64_t until_ms) {
  // Moves the due time only while it has passed, so of the workers of all
  // instances one takes the session until `until_ms`.
  static constexpr std::string_view kClaim = R"lua(
local due = redis.call('ZSCORE', KEYS[1], ARGV[1])
if due and tonumber(due) <= tonumber(ARGV[2]) then
  redis.call('ZADD', KEYS[1], ARGV[3], ARGV[1])
  return 1
end
return 0
)lua";
  const std::string key = WalletDueKey(ShardOf(owing.gameType, owing.uid));
  const std::string member = logic::SessionMapKey(owing.gameType, owing.uid);
  const std::string now = std::to_string(now_ms);
  const std::string until = std::to_string(until_ms);
  Routed r = route(KeySlot(key), {"EVAL", kClaim, "1", key, member, now, until},
                   options_.timeout);
  if (r.reply == nullptr || r.reply->type != REDIS_REPLY_INTEGER) {
    if (r.reply != nullptr) {
      noteFailure("unexpected reply to the claim", epoch_.load());
    }
    return false;
  }
  return r.reply->integer == 1;
}

void RedisStore::Keep(const std::shared_ptr<logic::Slot>& slot) {
  if (local_.size() < options_.max_local_copies) local_.Keep(slot);
}

std::optional<int64_t> RedisStore::NextGuestId() {
  // Replication is asynchronous: ids the old primary handed out just before
  // a failover may never have reached the new one, whose counter would hand
  // them out again. After a failover the counter first jumps by a gap far
  // above the ids a primary hands out in its last moments.
  const int64_t failovers = nodes_.Failovers();
  const bool skip = guestFailoversSeen_.exchange(failovers) != failovers;
  const std::string gap = std::to_string(kGuestIdFailoverGap);
  Routed r = route(
      KeySlot(kGuestCounterKey),
      skip ? std::vector<std::string_view>{"INCRBY", kGuestCounterKey, gap}
           : std::vector<std::string_view>{"INCR", kGuestCounterKey},
      options_.timeout, options_.replicas);
  if (r.reply == nullptr || r.reply->type != REDIS_REPLY_INTEGER) {
    if (r.reply != nullptr) {
      noteFailure("INCR of the guest id counter", epoch_.load());
    }
    return std::nullopt;
  }
  return kGuestIdBase + r.reply->integer;
}

std::optional<std::string> RedisStore::Problem() {
  std::string why;
  const std::vector<HostPort> primaries = nodes_.Primaries(why);
  if (primaries.empty()) {
    noteFailure(why, epoch_.load());
    return "session store unreachable: " + Describe() + ": " + why;
  }
  for (const HostPort& node : primaries) {
    std::unique_ptr<Connection> c = acquire(node);
    if (c == nullptr) {
      return "session store unreachable: " + Describe() + ": node " +
             node.Text();
    }
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    auto r = c->Command({"PING"});
    if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
      why = r == nullptr ? c->error() : std::string(r->str, r->len);
      noteFailure(why, c->epoch());
      nodes_.Forget();
      return "session store unreachable: " + Describe() + ": " + why;
    }
    noteSuccess(c->epoch());
    release(std::move(c));
  }
  return std::nullopt;
}

namespace internal {
std::string_view AccessScript() { return kAccessScript; }
std::string_view ResolveScript() { return kResolveScript; }
}  // namespace internal

std::optional<std::string> RedisStore::PersistenceWarning() {
  std::string why;
  for (const HostPort& node : nodes_.Primaries(why)) {
    std::unique_ptr<Connection> c = acquire(node);
    if (c == nullptr) continue;
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      roundTrips_.fetch_add(1, std::memory_order_relaxed);
      auto r = c->Command({"CONFIG", "GET", name});
      if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2 ||
          r->element[1]->type != REDIS_REPLY_STRING) {
        return std::nullopt;
      }
      return std::string(r->element[1]->str, r->element[1]->len);
    };
    const std::optional<std::string> aof = value("appendonly");
    const std::optional<std::string> save = aof ? value("save") : std::nullopt;
    release(std::move(c));
    if (!aof || !save || *aof != "no" || !save->empty()) continue;
    return "Redis at " + node.Text() + " (" + Describe() +
           ") keeps no persistence (neither appendonly nor save): if it "
           "restarts, every session and balance it holds is lost and guest "
           "ids start again at 100001";
  }
  return std::nullopt;
}

}  // namespace store
