#include "lib/game/store/redis_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    const char* host;
    int port;
    const char* password;
    int db;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6379", true, "127.0.0.1", 6379, "", 0},
      {"redis://cache.internal:6380/3", true, "cache.internal", 6380, "", 3},
      {"redis://:s3cret@10.0.0.5:6379/1", true, "10.0.0.5", 6379, "s3cret", 1},
      {"redis://:p@ss@host:1", true, "host", 1, "p@ss", 0},
      {"", false, "", 0, "", 0},
      {"127.0.0.1:6379", false, "", 0, "", 0},
      {"rediss://host:6379", false, "", 0, "", 0},
      {"redis://host", false, "", 0, "", 0},
      {"redis://host:", false, "", 0, "", 0},
      {"redis://:6379", false, "", 0, "", 0},
      {"redis://host:0", false, "", 0, "", 0},
      {"redis://host:65536", false, "", 0, "", 0},
      {"redis://host:63x9", false, "", 0, "", 0},
      {"redis://host:6379/", false, "", 0, "", 0},
      {"redis://host:6379/-1", false, "", 0, "", 0},
      {"redis://host:6379/a", false, "", 0, "", 0},
      {"redis://user:pw@host:6379", false, "", 0, "", 0},
      {"redis://@host:6379", false, "", 0, "", 0},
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
    EXPECT_EQ((*p).host, c.host);
    EXPECT_EQ((*p).port, c.port);
    EXPECT_EQ((*p).password, c.password);
    EXPECT_EQ((*p).db, c.db);
    EXPECT_EQ((*p).Describe().find(c.password[0] ? c.password : "\x01"),
              std::string::npos);  // the password never shows
  }
}

TEST(SessionKeyTest, NamesGameAndPlayerWithoutCollisions) {
  EXPECT_EQ(SessionKey("MOSVEK", "100001"), "mosvek:sess:MOSVEK:100001");
  EXPECT_NE(SessionKey("MOSVEK", "1:2"), SessionKey("MOSVEK:1", "2"));
  EXPECT_NE(SessionKey("A%3A", "1"), SessionKey("A:", "1"));
}

TEST(RecordTest, CarriesEveryValueOfTheSession) {
  std::shared_ptr<logic::Slot> a = logic::Fresh("MOSVEK", "7");
  std::shared_ptr<logic::Slot> b = logic::Fresh("MOSVEK", "7");
  std::lock_guard<logic::Slot> la(*a);
  std::lock_guard<logic::Slot> lb(*b);
  a->storeVersion = 9;
  a->Balance.Set(12.5);
  a->RealBalance.Set(0.000000001);
  a->Bet.Set(0.2);
  a->SpinBalance.Set(3);
  a->WinBalance.Set(4);
  a->Rtp.Set(0.97);
  a->FreeSpCount.Set(2);
  a->SpinCount.Set(5);
  a->WinCount.Set(6);
  a->FgCount.Set(7);
  a->Select.Set(-1);
  a->Status.Set(2);
  a->SpinType.Set(3);
  a->Idx.Set(1);
  a->Token.Set("tok");
  a->Ops.Set("op");
  a->Opid.Set("id");
  a->IsAddBalance.Set("1");
  a->OpToken.Set("ot");
  a->Pic.Set("p");
  a->Data.Set("{\"Fsci\":1}");
  a->OrderID.Set("o");
  a->DCFree.Set("d");
  SessionRecord r;
  ASSERT_TRUE(r.ParseFromString(ToRecord(*a).SerializeAsString()));
  FromRecord(r, *b);
  // Every value, field by field, through a second round trip's bytes.
  EXPECT_EQ(ToRecord(*b).SerializeAsString(), ToRecord(*a).SerializeAsString());
  EXPECT_EQ(b->storeVersion, 9);
  EXPECT_EQ(b->Data.Get(), "{\"Fsci\":1}");
  EXPECT_EQ(b->Select.Get(), -1);
}

class RedisStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    redis_ = e2e::RedisServer::Start();
    ASSERT_NE(redis_, nullptr);
  }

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

TEST_F(RedisStoreTest, OutageWithPersistenceKeepsEveryCommittedChange) {
  redis_ = e2e::RedisServer::Start(
      {"--appendonly", "yes", "--appendfsync", "always"});
  ASSERT_NE(redis_, nullptr);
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

TEST_F(RedisStoreTest, IdleSessionsExpireAndEveryAccessRefreshesThem) {
  logic::SlotRegistry local;
  auto s = NewStore(local, std::chrono::seconds(1));
  auto [uid, token] = Login(*s);
  for (int i = 0; i < 4; ++i) {  // 2 s of accesses, each within the limit
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_EQ(Balances(*s, uid).second, 100000) << i;
  }
  const int64_t ttl =
      std::stoll(redis_->Command({"PTTL", SessionKey("MOSVEK", uid)}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 1000);
  std::this_thread::sleep_for(milliseconds(1300));
  EXPECT_EQ(redis_->Command({"EXISTS", SessionKey("MOSVEK", uid)}), "0");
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
