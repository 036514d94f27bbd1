#include "lib/game/store/redis_store.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>

#include "lib/game/store/record.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"

namespace store {
namespace {

// KEYS[1]: the session key; KEYS[2]: the rounds stream; KEYS[3]: the index
// of sessions owing their wallet (kWalletDueKey). ARGV[1]: the
// version the caller's copy was read at (0: none stored). ARGV[2]: the idle
// limit in milliseconds. ARGV[3]: the request's idempotency key ('': none).
// ARGV[4] the new record and ARGV[5] the write's id, both absent for an
// access that changes nothing; then ARGV[6] the value to keep under the key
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
if ARGV[3] ~= '' and f[6] then return {'replay', stored, f[6]} end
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

bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

std::string RedisAddress::Describe() const {
  return "redis://" + std::string(password.empty() ? "" : ":***@") + host +
         ":" + std::to_string(port) + "/" + std::to_string(db);
}

utils::Expected<RedisAddress> ParseRedisAddress(std::string_view text) {
  constexpr std::string_view kScheme = "redis://";
  auto fail = [](const std::string& why) {
    return utils::Status::InvalidArgument(
        "session store " + why +
        " (expected redis://[:password@]host:port[/db])");
  };
  if (text.substr(0, kScheme.size()) != kScheme) {
    return fail("address must start with redis://");
  }
  std::string_view rest = text.substr(kScheme.size());
  RedisAddress a;
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view auth = rest.substr(0, at);
    if (auth.size() < 2 || auth[0] != ':') {
      return fail("credentials must be ':password@'");
    }
    a.password = std::string(auth.substr(1));
    rest = rest.substr(at + 1);
  }
  std::string_view hostPort = rest;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    hostPort = rest.substr(0, slash);
    if (!ParseInt(rest.substr(slash + 1), a.db) || a.db < 0) {
      return fail("database must be a number of 0 or more");
    }
  }
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return fail("address needs host:port");
  }
  a.host = std::string(hostPort.substr(0, colon));
  if (a.host.find_first_of(":/@ ") != std::string::npos) {
    return fail("host '" + a.host + "' is not a host name or IPv4 address");
  }
  if (!ParseInt(hostPort.substr(colon + 1), a.port) || a.port < 1 ||
      a.port > 65535) {
    return fail("port must be a number from 1 to 65535");
  }
  return a;
}

std::string SessionKey(std::string_view game_type, std::string_view uid) {
  std::string key = "mosvek:sess:";
  AppendEscaped(key, game_type);
  key += ':';
  AppendEscaped(key, uid);
  return key;
}

// One hiredis connection. Not thread-safe: used by one call at a time.
class RedisStore::Connection {
 public:
  Connection(redisContext* c, uint64_t epoch) : c_(c), epoch_(epoch) {}
  ~Connection() { redisFree(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command; the reply, or nullptr when the connection failed
  // (then `broken()` and `error()` tell why).
  std::unique_ptr<redisReply, void (*)(void*)> Command(
      const std::vector<std::string_view>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (std::string_view a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    void* r = redisCommandArgv(c_, static_cast<int>(args.size()), argv.data(),
                               lens.data());
    return {static_cast<redisReply*>(r), freeReplyObject};
  }
  bool broken() const { return c_->err != 0; }
  std::string error() const { return c_->errstr; }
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
  // The store's epoch (see noteFailure) when the connection was made: one
  // made before the store last went down or came back is not used again.
  uint64_t epoch() const { return epoch_; }

 private:
  redisContext* c_;
  const uint64_t epoch_;
};

RedisStore::RedisStore(RedisAddress address, Options options,
                       logic::SlotRegistry& local)
    : address_(std::move(address)), options_(options), local_(local) {}

RedisStore::~RedisStore() = default;

std::string RedisStore::Describe() const { return address_.Describe(); }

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
    FLOG_FAILUREF("session store unreachable %s: %s", address_.Describe(),
                  reason);
  }
}

void RedisStore::noteSuccess(uint64_t epoch) {
  if (!down_.load(std::memory_order_relaxed) || epoch != epoch_.load()) return;
  if (down_.exchange(false)) {
    epoch_.fetch_add(1);
    FLOG_WARNF("session store reachable again %s", address_.Describe());
  }
}

std::unique_ptr<RedisStore::Connection> RedisStore::connect(
    std::chrono::milliseconds timeout) {
  const uint64_t epoch = epoch_.load();
  const timeval tv = ToTimeval(timeout);
  redisContext* raw =
      redisConnectWithTimeout(address_.host.c_str(), address_.port, tv);
  if (raw == nullptr) {
    noteFailure("cannot allocate a connection", epoch);
    return nullptr;
  }
  auto c = std::make_unique<Connection>(raw, epoch);
  if (c->broken() || redisSetTimeout(raw, tv) != REDIS_OK) {
    noteFailure(c->error(), epoch);
    return nullptr;
  }
  auto setup = [&](std::vector<std::string_view> args) {
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    auto r = c->Command(args);
    if (r == nullptr) {
      noteFailure(c->error(), epoch);
      return false;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      noteFailure(std::string(args[0]) + ": " + std::string(r->str, r->len),
                  epoch);
      return false;
    }
    return true;
  };
  if (!address_.password.empty() && !setup({"AUTH", address_.password})) {
    return nullptr;
  }
  const std::string db = std::to_string(address_.db);
  if (address_.db != 0 && !setup({"SELECT", db})) return nullptr;
  return c;
}

std::unique_ptr<RedisStore::Connection> RedisStore::acquire() {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    while (!pool_.empty()) {
      std::unique_ptr<Connection> c = std::move(pool_.back());
      pool_.pop_back();
      if (c->epoch() == epoch_.load() && c->Usable()) return c;
    }
  }
  return connect(options_.timeout);
}

void RedisStore::release(std::unique_ptr<Connection> c) {
  if (c == nullptr || c->broken() || c->epoch() != epoch_.load()) return;
  std::lock_guard<std::mutex> lock(poolMu_);
  pool_.push_back(std::move(c));
}

RedisStore::ScriptReply RedisStore::runScript(
    const std::vector<std::string>& args, bool write) {
  ScriptReply out;
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return out;
  const uint64_t epoch = c->epoch();
  std::string sha;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    sha = scriptSha_;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (sha.empty()) {
      roundTrips_.fetch_add(1, std::memory_order_relaxed);
      auto r = c->Command({"SCRIPT", "LOAD", kAccessScript});
      if (r == nullptr || r->type != REDIS_REPLY_STRING) {
        noteFailure(r == nullptr ? c->error() : "SCRIPT LOAD failed", epoch);
        release(std::move(c));
        return out;
      }
      sha.assign(r->str, r->len);
      std::lock_guard<std::mutex> lock(poolMu_);
      scriptSha_ = sha;
    }
    std::vector<std::string_view> argv = {"EVALSHA", sha, "3"};
    for (const std::string& a : args) argv.push_back(a);
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    // A write, once sent, commits whenever Redis runs it: its answer is
    // worth waiting for longer than a read's.
    if (write && !c->SetTimeout(options_.commit_timeout)) {
      noteFailure("cannot set the commit timeout", epoch);
      return out;
    }
    auto r = c->Command(argv);
    if (r == nullptr) {
      noteFailure(c->error(), epoch);
      if (write) out.kind = ScriptReply::kLost;
      return out;
    }
    if (write && !c->SetTimeout(options_.timeout)) {
      c.reset();  // answered, but not fit to be pooled
    }
    if (r->type == REDIS_REPLY_ERROR) {
      const std::string err(r->str, r->len);
      if (err.rfind("NOSCRIPT", 0) == 0 && attempt == 0 && c != nullptr) {
        sha.clear();  // the server restarted and forgot the script
        continue;
      }
      noteFailure("EVALSHA: " + err, epoch);
      release(std::move(c));
      return out;
    }
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 2) {
      noteFailure("unexpected reply to the access script", epoch);
      release(std::move(c));
      return out;
    }
    for (size_t i = 0; i < r->elements; ++i) {
      const redisReply* e = r->element[i];
      if (e->type == REDIS_REPLY_INTEGER) {
        out.values.push_back(std::to_string(e->integer));
      } else if (e->type == REDIS_REPLY_STRING ||
                 e->type == REDIS_REPLY_STATUS) {
        out.values.emplace_back(e->str, e->len);
      } else {
        out.values.emplace_back();
      }
    }
    out.kind = ScriptReply::kAnswered;
    noteSuccess(epoch);
    release(std::move(c));
    return out;
  }
  return out;
}

std::optional<std::string> RedisStore::resolveLostWrite(
    const std::string& key, int64_t read, const std::string& writeId) {
  // A fresh connection: the one that lost the answer may still hold it.
  std::unique_ptr<Connection> c = connect(options_.commit_timeout);
  if (c == nullptr) return std::nullopt;
  const std::string version = std::to_string(read);
  const std::string idle =
      std::to_string(std::chrono::milliseconds(options_.idle).count());
  roundTrips_.fetch_add(1, std::memory_order_relaxed);
  auto r =
      c->Command({"EVAL", kResolveScript, "1", key, version, writeId, idle});
  if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements < 1 ||
      r->element[0]->type != REDIS_REPLY_STRING) {
    noteFailure(r == nullptr ? c->error() : "unexpected reply to the read-back",
                c->epoch());
    return std::nullopt;
  }
  std::string state(r->element[0]->str, r->element[0]->len);
  noteSuccess(c->epoch());
  return state;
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
  std::vector<std::string> args = {
      SessionKey(slot.dbo.GameType, slot.dbo.Uid),
      std::string(kRoundStreamKey),
      std::string(kWalletDueKey),
      std::to_string(slot.storeVersion),
      std::to_string(std::chrono::milliseconds(options_.idle).count()),
      pending.replyKey};
  const int64_t read = slot.storeVersion;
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
  const ScriptReply r = runScript(args, changed);
  if (r.kind == ScriptReply::kLost) {
    return settleLostWrite(slot, args[0], read, writeId);
  }
  if (r.kind != ScriptReply::kAnswered || r.values[0] == "fenced") {
    slot.storeVersion = -1;  // unknown: read again before any use
    return Sync::kDown;
  }
  const std::vector<std::string>& v = r.values;
  const int64_t version = std::stoll(v[1]);
  if (v[0] == "replay") {
    // The copy may hold this request's own change, never stored.
    slot.storeVersion = -1;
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
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return std::nullopt;
  const std::string key = SessionKey(game_type, uid);
  std::vector<std::string> fields = {"hn"};
  for (size_t i = 0; i < logic::kKeptRounds; ++i) {
    fields.push_back("h" + std::to_string(i));
  }
  std::vector<std::string_view> argv = {"HMGET", key};
  for (const std::string& f : fields) argv.push_back(f);
  roundTrips_.fetch_add(1, std::memory_order_relaxed);
  auto r = c->Command(argv);
  if (r == nullptr || r->type != REDIS_REPLY_ARRAY ||
      r->elements != fields.size()) {
    noteFailure(r == nullptr ? c->error() : "unexpected reply to HMGET",
                c->epoch());
    release(std::move(c));
    return std::nullopt;
  }
  noteSuccess(c->epoch());
  std::vector<std::string> out;
  int64_t written = 0;
  if (r->element[0]->type == REDIS_REPLY_STRING) {
    written = std::strtoll(r->element[0]->str, nullptr, 10);
  }
  const auto kept = static_cast<int64_t>(logic::kKeptRounds);
  for (int64_t i = written - 1; i >= 0 && i >= written - kept; --i) {
    if (out.size() >= n) break;
    const redisReply* e = r->element[1 + (i % kept)];
    if (e->type != REDIS_REPLY_STRING) break;
    out.emplace_back(e->str, e->len);
  }
  release(std::move(c));
  return out;
}

std::optional<std::vector<SessionStore::Owing>> RedisStore::OwingSessions(
    int64_t due_by_ms, size_t n) {
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return std::nullopt;
  const std::string by = std::to_string(due_by_ms);
  const std::string count = std::to_string(n);
  roundTrips_.fetch_add(1, std::memory_order_relaxed);
  auto r = c->Command({"ZRANGE", kWalletDueKey, "-inf", by, "BYSCORE", "LIMIT",
                       "0", count, "WITHSCORES"});
  if (r == nullptr || r->type != REDIS_REPLY_ARRAY) {
    noteFailure(r == nullptr ? c->error() : "unexpected reply to ZRANGE",
                c->epoch());
    release(std::move(c));
    return std::nullopt;
  }
  noteSuccess(c->epoch());
  std::vector<Owing> out;
  for (size_t i = 0; i + 1 < r->elements; i += 2) {
    const redisReply* m = r->element[i];
    const redisReply* score = r->element[i + 1];
    if (m->type != REDIS_REPLY_STRING || score->type != REDIS_REPLY_STRING) {
      continue;
    }
    auto parts = logic::SplitSessionMapKey(std::string_view(m->str, m->len));
    if (!parts) continue;
    out.push_back({std::move(parts->first), std::move(parts->second),
                   std::strtoll(score->str, nullptr, 10)});
  }
  release(std::move(c));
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
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return false;
  const std::string member = logic::SessionMapKey(owing.gameType, owing.uid);
  const std::string now = std::to_string(now_ms);
  const std::string until = std::to_string(until_ms);
  roundTrips_.fetch_add(1, std::memory_order_relaxed);
  auto r = c->Command({"EVAL", kClaim, "1", kWalletDueKey, member, now, until});
  if (r == nullptr || r->type != REDIS_REPLY_INTEGER) {
    noteFailure(r == nullptr ? c->error() : "unexpected reply to the claim",
                c->epoch());
    release(std::move(c));
    return false;
  }
  noteSuccess(c->epoch());
  release(std::move(c));
  return r->integer == 1;
}

void RedisStore::Keep(const std::shared_ptr<logic::Slot>& slot) {
  if (local_.size() < options_.max_local_copies) local_.Keep(slot);
}

std::optional<int64_t> RedisStore::NextGuestId() {
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return std::nullopt;
  roundTrips_.fetch_add(1, std::memory_order_relaxed);
  auto r = c->Command({"INCR", kGuestCounterKey});
  if (r == nullptr || r->type != REDIS_REPLY_INTEGER) {
    noteFailure(r == nullptr ? c->error() : "INCR of the guest id counter",
                c->epoch());
    release(std::move(c));
    return std::nullopt;
  }
  const int64_t id = kGuestIdBase + r->integer;
  noteSuccess(c->epoch());
  release(std::move(c));
  return id;
}

std::optional<std::string> RedisStore::Problem() {
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return "session store unreachable: " + Describe();
  roundTrips_.fetch_add(1, std::memory_order_relaxed);
  auto r = c->Command({"PING"});
  if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
    std::string why = r == nullptr ? c->error() : std::string(r->str, r->len);
    noteFailure(why, c->epoch());
    release(std::move(c));
    return "session store unreachable: " + Describe() + ": " + why;
  }
  noteSuccess(c->epoch());
  release(std::move(c));
  return std::nullopt;
}

namespace internal {
std::string_view AccessScript() { return kAccessScript; }
std::string_view ResolveScript() { return kResolveScript; }
}  // namespace internal

std::optional<std::string> RedisStore::PersistenceWarning() {
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return std::nullopt;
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
  if (!aof || !save || *aof != "no" || !save->empty()) return std::nullopt;
  return "Redis at " + Describe() +
         " keeps no persistence (neither appendonly nor save): if it "
         "restarts, every session and balance is lost and guest ids start "
         "again at 100001";
}

}  // namespace store
