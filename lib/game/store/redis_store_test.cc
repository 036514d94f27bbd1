#include "lib/game/store/redis_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/store/record.h"
#include "tests/redis_fixture.h"

namespace store {
namespace {

using std::chrono::milliseconds;

TEST(RedisAddressTest, ParsesTheDocumentedFormOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* nodes;  // host:port of each, comma-separated
    const char* password;
    int db;
    const char* describe;  // what logs and --check show
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6379", true, "127.0.0.1:6379", "", 0,
       "redis://127.0.0.1:6379/0"},
      {"redis://cache.internal:6380/3", true, "cache.internal:6380", "", 3,
       "redis://cache.internal:6380/3"},
      {"redis://:s3cret@10.0.0.5:6379/1", true, "10.0.0.5:6379", "s3cret", 1,
       "redis://:***@10.0.0.5:6379/1"},
      {"redis://:p@ss@host:1", true, "host:1", "p@ss", 0,
       "redis://:***@host:1/0"},
      {"", false, "", "", 0, ""},
      {"127.0.0.1:6379", false, "", "", 0, ""},
      {"rediss://host:6379", false, "", "", 0, ""},
      {"redis://host", false, "", "", 0, ""},
      {"redis://host:", false, "", "", 0, ""},
      {"redis://:6379", false, "", "", 0, ""},
      {"redis://host:0", false, "", "", 0, ""},
      {"redis://host:65536", false, "", "", 0, ""},
      {"redis://host:63x9", false, "", "", 0, ""},
      {"redis://host:6379/", false, "", "", 0, ""},
      {"redis://host:6379/-1", false, "", "", 0, ""},
      {"redis://host:6379/a", false, "", "", 0, ""},
      {"redis://user:pw@host:6379", false, "", "", 0, ""},
      {"redis://@host:6379", false, "", "", 0, ""},
      {"redis://a:1,b:2", false, "", "", 0, ""},
      {"redis-sentinel://10.0.0.5:26379,10.0.0.6:26379/mosvek", true,
       "10.0.0.5:26379,10.0.0.6:26379", "", 0,
       "redis-sentinel://10.0.0.5:26379,10.0.0.6:26379/mosvek/0"},
      {"redis-sentinel://:pw@s1:26379/mosvek/2", true, "s1:26379", "pw", 2,
       "redis-sentinel://:***@s1:26379/mosvek/2"},
      {"redis-sentinel://s1:26379", false, "", "", 0, ""},
      {"redis-sentinel://s1:26379/", false, "", "", 0, ""},
      {"redis-sentinel://s1:26379,/m", false, "", "", 0, ""},
      {"redis-cluster://a:7000,b:7001,c:7002", true, "a:7000,b:7001,c:7002", "",
       0, "redis-cluster://a:7000,b:7001,c:7002"},
      {"redis-cluster://:pw@a:7000", true, "a:7000", "pw", 0,
       "redis-cluster://:***@a:7000"},
      {"redis-cluster://a:7000/1", false, "", "", 0, ""},
      {"redis-cluster://a", false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    utils::Expected<RedisAddress> p = ParseRedisAddress(c.text);
    ASSERT_EQ(p.ok(), c.ok) << p.status().message();
    if (!c.ok) {
      EXPECT_NE(p.status().message().find("redis://[:password@]host:port[/db]"),
                std::string::npos);
      continue;
    }
    std::string nodes;
    for (const HostPort& n : p->nodes) {
      nodes += (nodes.empty() ? "" : ",") + n.Text();
    }
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ((*p).password, c.password);
    EXPECT_EQ((*p).db, c.db);
    EXPECT_EQ((*p).Describe(), c.describe);
    if (*c.password != '\0') {  // the password never shows
      EXPECT_EQ((*p).Describe().find(c.password), std::string::npos);
    }
  }
}

TEST(SessionKeyTest, NamesGameAndPlayerWithoutCollisions) {
  const int shard = ShardOf("MOSVEK", "100001");
  EXPECT_EQ(SessionKey("MOSVEK", "100001"),
            "mosvek:sess:" + ShardTag(shard) + ":MOSVEK:100001");
  EXPECT_EQ(LegacySessionKey("MOSVEK", "100001"), "mosvek:sess:MOSVEK:100001");
  EXPECT_NE(SessionKey("MOSVEK", "1:2"), SessionKey("MOSVEK:1", "2"));
  EXPECT_NE(SessionKey("A%3A", "1"), SessionKey("A:", "1"));
}

// A player's session, its shard's stream and its wallet index share one
// hash slot (a script may touch them together on a cluster), and the
// shards' slots are spread over the slot space.
TEST(SessionKeyTest, KeysOfOnePlayerShareASlotAndShardsSpread) {
  // Slots Redis itself gives (CLUSTER KEYSLOT).
  EXPECT_EQ(KeySlot("foo"), 12182);
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("user1000"));
  EXPECT_NE(KeySlot("a{}b"), KeySlot(""));  // an empty tag is no tag
  std::vector<int> perShard(kShards);
  for (int i = 0; i < 2000; ++i) {
    const std::string uid = std::to_string(100001 + i);
    const int shard = ShardOf("MOSVEK", uid);
    ++perShard[static_cast<size_t>(shard)];
    const uint16_t slot = KeySlot(SessionKey("MOSVEK", uid));
    EXPECT_EQ(slot, KeySlot(ShardStreamKey(kRoundStreamKey, shard)));
    EXPECT_EQ(slot, KeySlot(WalletDueKey(shard)));
  }
  for (int shard = 0; shard < kShards; ++shard) {
    EXPECT_EQ(KeySlot(ShardTag(shard)) / (16384 / kShards), shard);
    EXPECT_GT(perShard[static_cast<size_t>(shard)], 2000 / kShards / 2);
  }
  const std::vector<std::string> streams = RoundStreamKeys();
  ASSERT_EQ(streams.size(), static_cast<size_t>(kShards + 1));
  EXPECT_EQ(streams.back(), "mosvek:rounds");
}

// Each value of the session, set on one session, written as a record, read
// into a fresh session and compared there with what was set: a value the
// record leaves out keeps the fresh session's default and fails its row
// (every value set differs from that default, which is checked first).
TEST(RecordTest, CarriesEveryValueOfTheSession) {
  const auto num = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  struct Value {
    const char* name;
    std::function<void(logic::Slot&)> set;
    std::function<std::string(const logic::Slot&)> get;
    std::string want;
  };
  // clang-format off
  const std::vector<Value> values = {
      {"storeVersion", [](logic::Slot& s) { s.storeVersion = 9; },
       [](const logic::Slot& s) { return std::to_string(s.storeVersion); }, "9"},
      {"Balance", [](logic::Slot& s) { s.Balance.Set(12.5); },
       [&](const logic::Slot& s) { return num(s.Balance.Get()); }, num(12.5)},
      {"RealBalance", [](logic::Slot& s) { s.RealBalance.Set(0.000000001); },
       [&](const logic::Slot& s) { return num(s.RealBalance.Get()); },
       num(0.000000001)},
      {"Bet", [](logic::Slot& s) { s.Bet.Set(0.2); },
       [&](const logic::Slot& s) { return num(s.Bet.Get()); }, num(0.2)},
      {"SpinBalance", [](logic::Slot& s) { s.SpinBalance.Set(3); },
       [&](const logic::Slot& s) { return num(s.SpinBalance.Get()); }, num(3)},
      {"WinBalance", [](logic::Slot& s) { s.WinBalance.Set(4); },
       [&](const logic::Slot& s) { return num(s.WinBalance.Get()); }, num(4)},
      {"Rtp", [](logic::Slot& s) { s.Rtp.Set(0.97); },
       [&](const logic::Slot& s) { return num(s.Rtp.Get()); }, num(0.97)},
      {"FreeSpCount", [](logic::Slot& s) { s.FreeSpCount.Set(2); },
       [](const logic::Slot& s) { return std::to_string(s.FreeSpCount.Get()); },
       "2"},
      {"SpinCount", [](logic::Slot& s) { s.SpinCount.Set(5); },
       [](const logic::Slot& s) { return std::to_string(s.SpinCount.Get()); },
       "5"},
      {"WinCount", [](logic::Slot& s) { s.WinCount.Set(6); },
       [](const logic::Slot& s) { return std::to_string(s.WinCount.Get()); },
       "6"},
      {"FgCount", [](logic::Slot& s) { s.FgCount.Set(7); },
       [](const logic::Slot& s) { return std::to_string(s.FgCount.Get()); },
       "7"},
      {"Select", [](logic::Slot& s) { s.Select.Set(-7); },
       [](const logic::Slot& s) { return std::to_string(s.Select.Get()); },
       "-7"},
      {"Status", [](logic::Slot& s) { s.Status.Set(2); },
       [](const logic::Slot& s) { return std::to_string(s.Status.Get()); },
       "2"},
      {"SpinType", [](logic::Slot& s) { s.SpinType.Set(3); },
       [](const logic::Slot& s) { return std::to_string(s.SpinType.Get()); },
       "3"},
      {"Idx", [](logic::Slot& s) { s.Idx.Set(11); },
       [](const logic::Slot& s) { return std::to_string(s.Idx.Get()); }, "11"},
      {"Token", [](logic::Slot& s) { s.Token.Set("tok"); },
       [](const logic::Slot& s) { return s.Token.Get(); }, "tok"},
      {"Ops", [](logic::Slot& s) { s.Ops.Set("op"); },
       [](const logic::Slot& s) { return s.Ops.Get(); }, "op"},
      {"Opid", [](logic::Slot& s) { s.Opid.Set("id"); },
       [](const logic::Slot& s) { return s.Opid.Get(); }, "id"},
      {"IsAddBalance", [](logic::Slot& s) { s.IsAddBalance.Set("x1"); },
       [](const logic::Slot& s) { return s.IsAddBalance.Get(); }, "x1"},
      {"OpToken", [](logic::Slot& s) { s.OpToken.Set("ot"); },
       [](const logic::Slot& s) { return s.OpToken.Get(); }, "ot"},
      {"Pic", [](logic::Slot& s) { s.Pic.Set("p"); },
       [](const logic::Slot& s) { return s.Pic.Get(); }, "p"},
      {"Data", [](logic::Slot& s) { s.Data.Set("{\"Fsci\":1}"); },
       [](const logic::Slot& s) { return s.Data.Get(); }, "{\"Fsci\":1}"},
      {"OrderID", [](logic::Slot& s) { s.OrderID.Set("o"); },
       [](const logic::Slot& s) { return s.OrderID.Get(); }, "o"},
      {"DCFree", [](logic::Slot& s) { s.DCFree.Set("d"); },
       [](const logic::Slot& s) { return s.DCFree.Get(); }, "d"},
  };
  // clang-format on
  std::shared_ptr<logic::Slot> a = logic::Fresh("MOSVEK", "7");
  std::shared_ptr<logic::Slot> b = logic::Fresh("MOSVEK", "7");
  std::lock_guard<logic::Slot> la(*a);
  std::lock_guard<logic::Slot> lb(*b);
  for (const Value& v : values) {
    ASSERT_NE(v.get(*b), v.want) << v.name << ": the row could not fail";
    v.set(*a);
  }
  SessionRecord r;
  ASSERT_TRUE(r.ParseFromString(ToRecord(*a).SerializeAsString()));
  FromRecord(r, *b);
  for (const Value& v : values) EXPECT_EQ(v.get(*b), v.want) << v.name;
}

class RedisStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    redis_ = e2e::RedisServer::Start(ServerArgs());
    ASSERT_NE(redis_, nullptr);
  }
  // redis-server's extra arguments for the fixture's one server.
  virtual std::vector<std::string> ServerArgs() const { return {}; }

  std::unique_ptr<RedisStore> NewStore(
      logic::SlotRegistry& local,
      std::chrono::seconds idle = std::chrono::seconds(300)) {
    RedisStore::Options o;
    o.timeout = milliseconds(200);
    o.idle = idle;
    return std::make_unique<RedisStore>(*ParseRedisAddress(redis_->Url()), o,
                                        local);
  }

  // Logs a new player in through `s` and returns its id and token.
  static std::pair<std::string, std::string> Login(SessionStore& s) {
    const std::string uid = std::to_string(*s.NextGuestId());
    EXPECT_EQ(Access(s, "MOSVEK", uid, nullptr,
                     [](logic::Slot& slot) {
                       slot.Token.Set("tok");
                       return true;
                     }),
              Outcome::kDone);
    return {uid, "tok"};
  }

  // Moves `amount` from the play balance to the first one.
  static Outcome Move(SessionStore& s, const std::string& uid, double amount,
                      int* runs = nullptr) {
    const std::string token = "tok";
    return Access(s, "MOSVEK", uid, &token, [&](logic::Slot& slot) {
      if (runs) ++*runs;
      slot.Balance.Add(-amount);
      slot.RealBalance.Add(amount);
      return true;
    });
  }

  static std::pair<double, double> Balances(SessionStore& s,
                                            const std::string& uid) {
    const std::string token = "tok";
    std::pair<double, double> b{-1, -1};
    Access(s, "MOSVEK", uid, &token, [&](logic::Slot& slot) {
      b = {slot.RealBalance.Get(), slot.Balance.Get()};
      return false;
    });
    return b;
  }

  std::unique_ptr<e2e::RedisServer> redis_;
};

TEST_F(RedisStoreTest, InstancesShareSessionsAndGuestIds) {
  logic::SlotRegistry localA, localB;
  auto a = NewStore(localA);
  auto b = NewStore(localB);
  auto [uid, token] = Login(*a);
  EXPECT_EQ(uid, "100001");  // the counter's first value
  EXPECT_EQ(*b->NextGuestId(), 100002);
  EXPECT_EQ(*a->NextGuestId(), 100003);

  ASSERT_EQ(Move(*b, uid, 10), Outcome::kDone);  // B reads A's login
  ASSERT_EQ(Move(*a, uid, 5), Outcome::kDone);   // A's copy is stale: replays
  EXPECT_EQ(Balances(*a, uid), (std::pair<double, double>{15, 99985}));
  EXPECT_EQ(Balances(*b, uid), (std::pair<double, double>{15, 99985}));
  EXPECT_EQ(redis_->Command({"HGET", SessionKey("MOSVEK", uid), "v"}), "3");

  // A wrong token is refused on the stored token, and nothing is written.
  const std::string bad = "other";
  EXPECT_EQ(Access(*b, "MOSVEK", uid, &bad,
                   [](logic::Slot&) {
                     ADD_FAILURE() << "ran for a wrong token";
                     return true;
                   }),
            Outcome::kRefused);
  EXPECT_EQ(redis_->Command({"HGET", SessionKey("MOSVEK", uid), "v"}), "3");
}

// Sessions written before keys carried a shard's hash tag (one owing its
// wallet, one not) are found under their old names, moved under the new
// ones with their versions, and the old names and index entries go.
TEST_F(RedisStoreTest, SessionsUnderTheirOldNamesAreMovedOnFirstUse) {
  logic::SlotRegistry localA, localB;
  auto a = NewStore(localA);
  auto [plain, t1] = Login(*a);
  auto [owing, t2] = Login(*a);
  ASSERT_EQ(Move(*a, plain, 7), Outcome::kDone);
  ASSERT_EQ(Move(*a, owing, 9), Outcome::kDone);
  for (const std::string& uid : {plain, owing}) {
    ASSERT_EQ(redis_->Command({"RENAME", SessionKey("MOSVEK", uid),
                               LegacySessionKey("MOSVEK", uid)}),
              "OK");
  }
  const std::string member = logic::SessionMapKey("MOSVEK", owing);
  ASSERT_EQ(
      redis_->Command({"HSET", LegacySessionKey("MOSVEK", owing), "o", "1"}),
      "1");
  ASSERT_EQ(redis_->Command({"ZADD", "mosvek:wallet:due", "1234", member}),
            "1");

  auto b = NewStore(localB);  // an instance that never saw them
  EXPECT_EQ(Balances(*b, plain), (std::pair<double, double>{7, 99993}));
  ASSERT_EQ(Move(*b, plain, 1), Outcome::kDone);
  EXPECT_EQ(redis_->Command({"HGET", SessionKey("MOSVEK", plain), "v"}), "3");
  EXPECT_EQ(redis_->Command({"EXISTS", LegacySessionKey("MOSVEK", plain)}),
            "0");
  // An owing session keeps its due time, in its shard's index, and never
  // expires; the worker finds it before its first use too.
  const auto listed = b->OwingSessions(2000, 10);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].uid, owing);
  EXPECT_EQ((*listed)[0].dueMs, 1234);
  EXPECT_EQ(Balances(*b, owing), (std::pair<double, double>{9, 99991}));
  const int shard = ShardOf("MOSVEK", owing);
  EXPECT_EQ(redis_->Command({"ZSCORE", WalletDueKey(shard), member}), "1234");
  EXPECT_EQ(redis_->Command({"ZCARD", "mosvek:wallet:due"}), "0");
  EXPECT_EQ(redis_->Command({"TTL", SessionKey("MOSVEK", owing)}), "-1");
  EXPECT_EQ(redis_->Command({"EXISTS", LegacySessionKey("MOSVEK", owing)}),
            "0");
}

TEST_F(RedisStoreTest, ACurrentCopyCostsOneRoundTripAndAStaleOneIsReplayed) {
  logic::SlotRegistry localA, localB;
  auto a = NewStore(localA);
  auto b = NewStore(localB);
  auto [uid, token] = Login(*a);
  ASSERT_EQ(Move(*a, uid, 1), Outcome::kDone);
  const int64_t before = a->RoundTrips();
  int runs = 0;
  ASSERT_EQ(Move(*a, uid, 1, &runs), Outcome::kDone);
  EXPECT_EQ(a->RoundTrips() - before, 1);
  EXPECT_EQ(runs, 1);

  ASSERT_EQ(Move(*b, uid, 1), Outcome::kDone);
  runs = 0;
  ASSERT_EQ(Move(*a, uid, 1, &runs), Outcome::kDone);
  EXPECT_EQ(runs, 2);  // once on the stale copy, once on the stored values
  EXPECT_EQ(Balances(*b, uid).first, 4);
}

TEST_F(RedisStoreTest, ConcurrentInstancesLoseAndDoubleNothing) {
  logic::SlotRegistry localA, localB;
  auto a = NewStore(localA);
  auto b = NewStore(localB);
  auto [uid, token] = Login(*a);
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // A structured binding is captured through a named copy (clang 14
    // cannot capture one directly).
    threads.emplace_back([&, t, uid = uid] {
      SessionStore& s = t % 2 ? *a : *b;
      for (int i = 0; i < kEach; ++i) {
        // Contention may exhaust the tries: then nothing is written and the
        // client tries again, as a player would.
        while (Move(s, uid, 1) != Outcome::kDone) {
        }
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, kThreads * kEach);
  EXPECT_EQ(
      Balances(*a, uid),
      (std::pair<double, double>{kThreads * kEach, 100000 - kThreads * kEach}));
}

TEST_F(RedisStoreTest, AnOutageChangesNothingAndServingResumesAfterIt) {
  logic::SlotRegistry local;
  auto s = NewStore(local);
  auto [uid, token] = Login(*s);
  ASSERT_EQ(Move(*s, uid, 1), Outcome::kDone);
  redis_->Kill();
  EXPECT_EQ(Move(*s, uid, 1), Outcome::kUnavailable);
  EXPECT_EQ(s->NextGuestId(), std::nullopt);
  EXPECT_TRUE(s->Problem().has_value());
  ASSERT_TRUE(redis_->Restart());  // no persistence here: a new, empty store
  EXPECT_EQ(s->Problem(), std::nullopt);
  // The failed change was dropped with the copy; the store now has no such
  // session, so the old token is refused like after an expiry.
  EXPECT_EQ(Move(*s, uid, 1), Outcome::kRefused);
}

// The same with Redis writing every change to its append-only file.
class PersistentRedisStoreTest : public RedisStoreTest {
 protected:
  std::vector<std::string> ServerArgs() const override {
    return {"--appendonly", "yes", "--appendfsync", "always"};
  }
};

TEST_F(PersistentRedisStoreTest, OutageKeepsEveryCommittedChange) {
  ASSERT_EQ(redis_->Command({"CONFIG", "GET", "appendfsync"}),
            "appendfsync always");
  logic::SlotRegistry local;
  auto s = NewStore(local);
  auto [uid, token] = Login(*s);
  ASSERT_EQ(Move(*s, uid, 3), Outcome::kDone);
  redis_->Kill();
  EXPECT_EQ(Move(*s, uid, 1), Outcome::kUnavailable);  // not applied
  ASSERT_TRUE(redis_->Restart());
  ASSERT_EQ(Move(*s, uid, 1), Outcome::kDone);
  EXPECT_EQ(Balances(*s, uid), (std::pair<double, double>{4, 99996}));
}

// The session's time to live is the idle limit, and every access (a read
// included) sets it afresh. Expiry itself is Redis's: the key is removed
// here as Redis removes an expired one, rather than waited for.
TEST_F(RedisStoreTest, IdleSessionsExpireAndEveryAccessRefreshesThem) {
  logic::SlotRegistry local;
  auto s = NewStore(local, std::chrono::seconds(1));
  auto [uid, token] = Login(*s);
  const std::string key = SessionKey("MOSVEK", uid);
  const auto ttl = [&] { return std::stoll(redis_->Command({"PTTL", key})); };
  const int64_t after_login = ttl();
  EXPECT_GT(after_login, 0);  // -1 would be a key that never expires
  EXPECT_LE(after_login, 1000);
  std::this_thread::sleep_for(milliseconds(150));
  const int64_t aged = ttl();
  ASSERT_LT(aged, after_login);
  ASSERT_EQ(Balances(*s, uid).second, 100000);  // a read
  EXPECT_GT(ttl(), aged) << "a read did not refresh the time to live";
  std::this_thread::sleep_for(milliseconds(150));
  const int64_t aged_again = ttl();
  ASSERT_EQ(Move(*s, uid, 1), Outcome::kDone);  // a change
  EXPECT_GT(ttl(), aged_again) << "a change did not refresh the time to live";

  ASSERT_EQ(redis_->Command({"DEL", key}), "1");
  // Like a swept session: the old token no longer opens it.
  EXPECT_EQ(Move(*s, uid, 1), Outcome::kRefused);
  EXPECT_EQ(redis_->Command({"EXISTS", SessionKey("MOSVEK", uid)}), "0");
}

TEST_F(RedisStoreTest, RefusedRequestsStoreNothing) {
  logic::SlotRegistry local;
  auto s = NewStore(local);
  const std::string token = "guess";
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Access(*s, "MOSVEK", std::to_string(900000 + i), &token,
                     [](logic::Slot&) { return true; }),
              Outcome::kRefused);
  }
  EXPECT_EQ(redis_->Command({"DBSIZE"}), "0");
  EXPECT_EQ(local.size(), 0u);
}

}  // namespace
}  // namespace store
