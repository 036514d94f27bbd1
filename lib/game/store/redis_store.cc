#include "lib/game/store/redis_store.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <charconv>
#include <utility>

#include "lib/game/store/record.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"

namespace store {
namespace {

// KEYS[1]: the session key. ARGV[1]: the version the caller's copy was read
// at (0: none stored). ARGV[2]: the idle limit in milliseconds. ARGV[3]: the
// new record; absent for an access that changes nothing.
// Returns {"ok", version} when the copy was current (and the record is
// written), else {"stale", stored version, stored record} ({"stale", 0}
// when none is stored) without writing anything.
constexpr std::string_view kAccessScript = R"lua(
local stored = tonumber(redis.call('HGET', KEYS[1], 'v') or '0')
if stored ~= tonumber(ARGV[1]) then
  if stored == 0 then return {'stale', 0} end
  return {'stale', stored, redis.call('HGET', KEYS[1], 'r')}
end
if ARGV[3] then
  stored = stored + 1
  redis.call('HSET', KEYS[1], 'v', stored, 'r', ARGV[3])
end
if stored > 0 then redis.call('PEXPIRE', KEYS[1], ARGV[2]) end
return {'ok', stored}
)lua";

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
  explicit Connection(redisContext* c) : c_(c) {}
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

 private:
  redisContext* c_;
};

RedisStore::RedisStore(RedisAddress address, Options options,
                       logic::SlotRegistry& local)
    : address_(std::move(address)), options_(options), local_(local) {}

RedisStore::~RedisStore() = default;

std::string RedisStore::Describe() const { return address_.Describe(); }

void RedisStore::noteFailure(const std::string& reason) {
  errors_.fetch_add(1, std::memory_order_relaxed);
  metrics::Server().store_errors.Inc();
  if (!down_.exchange(true)) {
    FLOG_ERRORF("session store unreachable %s: %s", address_.Describe(),
                reason);
  }
}

void RedisStore::noteSuccess() {
  if (down_.load(std::memory_order_relaxed) && down_.exchange(false)) {
    FLOG_WARNF("session store reachable again %s", address_.Describe());
  }
}

std::unique_ptr<RedisStore::Connection> RedisStore::acquire() {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    if (!pool_.empty()) {
      std::unique_ptr<Connection> c = std::move(pool_.back());
      pool_.pop_back();
      return c;
    }
  }
  const timeval tv = ToTimeval(options_.timeout);
  redisContext* raw =
      redisConnectWithTimeout(address_.host.c_str(), address_.port, tv);
  if (raw == nullptr) {
    noteFailure("cannot allocate a connection");
    return nullptr;
  }
  auto c = std::make_unique<Connection>(raw);
  if (c->broken() || redisSetTimeout(raw, tv) != REDIS_OK) {
    noteFailure(c->error());
    return nullptr;
  }
  auto setup = [&](std::vector<std::string_view> args) {
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    auto r = c->Command(args);
    if (r == nullptr) {
      noteFailure(c->error());
      return false;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      noteFailure(std::string(args[0]) + ": " + std::string(r->str, r->len));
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

void RedisStore::release(std::unique_ptr<Connection> c) {
  if (c == nullptr || c->broken()) return;
  std::lock_guard<std::mutex> lock(poolMu_);
  pool_.push_back(std::move(c));
}

std::optional<std::vector<std::string>> RedisStore::runScript(
    const std::vector<std::string>& args) {
  std::unique_ptr<Connection> c = acquire();
  if (c == nullptr) return std::nullopt;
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
        noteFailure(r == nullptr ? c->error() : "SCRIPT LOAD failed");
        release(std::move(c));
        return std::nullopt;
      }
      sha.assign(r->str, r->len);
      std::lock_guard<std::mutex> lock(poolMu_);
      scriptSha_ = sha;
    }
    std::vector<std::string_view> argv = {"EVALSHA", sha, "1"};
    for (const std::string& a : args) argv.push_back(a);
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    auto r = c->Command(argv);
    if (r == nullptr) {
      noteFailure(c->error());
      return std::nullopt;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      const std::string err(r->str, r->len);
      if (err.rfind("NOSCRIPT", 0) == 0 && attempt == 0) {
        sha.clear();  // the server restarted and forgot the script
        continue;
      }
      noteFailure("EVALSHA: " + err);
      release(std::move(c));
      return std::nullopt;
    }
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 2) {
      noteFailure("unexpected reply to the access script");
      release(std::move(c));
      return std::nullopt;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < r->elements; ++i) {
      const redisReply* e = r->element[i];
      if (e->type == REDIS_REPLY_INTEGER) {
        out.push_back(std::to_string(e->integer));
      } else if (e->type == REDIS_REPLY_STRING ||
                 e->type == REDIS_REPLY_STATUS) {
        out.emplace_back(e->str, e->len);
      } else {
        out.emplace_back();
      }
    }
    noteSuccess();
    release(std::move(c));
    return out;
  }
  return std::nullopt;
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
  std::vector<std::string> args = {
      SessionKey(slot.dbo.GameType, slot.dbo.Uid),
      std::to_string(slot.storeVersion),
      std::to_string(std::chrono::milliseconds(options_.idle).count())};
  if (changed) {
    const int64_t read = slot.storeVersion;
    slot.storeVersion = read + 1;  // the version this write makes
    args.push_back(ToRecord(slot).SerializeAsString());
    slot.storeVersion = read;
  }
  std::optional<std::vector<std::string>> r = runScript(args);
  if (!r) {
    slot.storeVersion = -1;  // unknown: read again before any use
    return Sync::kDown;
  }
  const std::vector<std::string>& v = *r;
  const int64_t version = std::stoll(v[1]);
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
    noteFailure("unreadable session record under " + args[0]);
    slot.storeVersion = -1;
    return Sync::kDown;
  }
  FromRecord(record, slot);
  slot.storeVersion = version;
  return Sync::kStale;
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
    noteFailure(r == nullptr ? c->error() : "INCR of the guest id counter");
    release(std::move(c));
    return std::nullopt;
  }
  const int64_t id = kGuestIdBase + r->integer;
  noteSuccess();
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
    noteFailure(why);
    release(std::move(c));
    return "session store unreachable: " + Describe() + ": " + why;
  }
  noteSuccess();
  release(std::move(c));
  return std::nullopt;
}

}  // namespace store
