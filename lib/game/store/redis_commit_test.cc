// Commits whose answer is slow or lost: the store waits for a sent write
// longer than for a read, settles a lost answer by reading the session back
// (and fencing the write off when it was not made), and answers "unknown"
// only when even that read fails. In every case the outcome it reports is
// what Redis holds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/store/redis_store.h"
#include "tests/redis_fixture.h"

namespace store {
namespace {

using std::chrono::milliseconds;

class RedisCommitTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    redis_ = e2e::RedisServer::Start();
    ASSERT_NE(redis_, nullptr);
  }
  void TearDown() override {
    if (redis_) redis_->Resume();
  }

  std::unique_ptr<RedisStore> NewStore(logic::SlotRegistry& local,
                                       milliseconds commit) {
    RedisStore::Options o;
    o.timeout = milliseconds(100);
    o.commit_timeout = commit;
    return std::make_unique<RedisStore>(*ParseRedisAddress(redis_->Url()), o,
                                        local);
  }

  // A session stored with a token; returns its player id.
  std::string Login(RedisStore& s) {
    const std::string uid = std::to_string(*s.NextGuestId());
    EXPECT_EQ(Access(s, "MOSVEK", uid, nullptr,
                     [](logic::Slot& slot) {
                       slot.Token.Set("tok");
                       return true;
                     }),
              Outcome::kDone);
    return uid;
  }

  // Moves 1 from the play balance to the first one.
  Outcome Move(RedisStore& s, const std::string& uid) {
    const std::string token = "tok";
    return Access(s, "MOSVEK", uid, &token, [](logic::Slot& slot) {
      slot.Balance.Add(-1);
      slot.RealBalance.Add(1);
      return true;
    });
  }

  // The stored first balance, read by a store of its own.
  double Stored(const std::string& uid) {
    logic::SlotRegistry local;
    auto s = NewStore(local, milliseconds(1000));
    double real = -1;
    const std::string token = "tok";
    EXPECT_EQ(Access(*s, "MOSVEK", uid, &token,
                     [&](logic::Slot& slot) {
                       real = slot.RealBalance.Get();
                       return false;
                     }),
              Outcome::kDone);
    return real;
  }

  // Freezes Redis for `ms` from a thread of its own.
  std::thread FreezeFor(milliseconds ms) {
    redis_->Pause();
    return std::thread([this, ms] {
      std::this_thread::sleep_for(ms);
      redis_->Resume();
    });
  }

  std::unique_ptr<e2e::RedisServer> redis_;
};

TEST_F(RedisCommitTest, ACommitSlowerThanAReadIsWaitedFor) {
  logic::SlotRegistry local;
  auto s = NewStore(local, milliseconds(2000));
  const std::string uid = Login(*s);
  // Far longer than the 100 ms bound of a read, within the commit's.
  std::thread thaw = FreezeFor(milliseconds(600));
  EXPECT_EQ(Move(*s, uid), Outcome::kDone);
  thaw.join();
  EXPECT_EQ(Stored(uid), 1);
  EXPECT_EQ(s->UnknownCommits(), 0);
}

TEST_F(RedisCommitTest, ALostAnswerIsSettledByTheReadBack) {
  logic::SlotRegistry local;
  auto s = NewStore(local, milliseconds(150));
  const std::string uid = Login(*s);
  double want = 0;
  int made = 0, notMade = 0;
  // Redis wakes while the read-back waits: it runs the lost write and the
  // read-back in either order. Either way the reported outcome must be what
  // it then holds, and a write reported as not made never lands later.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    std::thread thaw = FreezeFor(milliseconds(220));
    const Outcome o = Move(*s, uid);
    thaw.join();
    ASSERT_NE(o, Outcome::kUnknown);
    if (o == Outcome::kDone) {
      ++want;
      ++made;
    } else {
      ASSERT_EQ(o, Outcome::kUnavailable);
      ++notMade;
    }
    std::this_thread::sleep_for(milliseconds(50));  // a late write lands
    ASSERT_EQ(Stored(uid), want);
  }
  std::cout << "made " << made << ", fenced off " << notMade << "\n";
  // The copy is read again after an unsettled step and plays on.
  ASSERT_EQ(Move(*s, uid), Outcome::kDone);
  EXPECT_EQ(Stored(uid), want + 1);
}

TEST_F(RedisCommitTest, NoAnswerAtAllIsUnknownUntilTheSessionIsReadAgain) {
  logic::SlotRegistry local;
  auto s = NewStore(local, milliseconds(100));
  const std::string uid = Login(*s);
  std::thread thaw = FreezeFor(milliseconds(600));
  EXPECT_EQ(Move(*s, uid), Outcome::kUnknown);
  thaw.join();
  EXPECT_EQ(s->UnknownCommits(), 1);
  // Redis ran the write once it woke (or the read-back first, which fenced
  // it off): the next access reads the session back instead of trusting
  // the copy, and adds to what is stored.
  const double stored = Stored(uid);
  EXPECT_TRUE(stored == 0 || stored == 1) << stored;
  ASSERT_EQ(Move(*s, uid), Outcome::kDone);
  EXPECT_EQ(Stored(uid), stored + 1);
}

// The read-back's verdicts, on the scripts themselves: a write the read-back
// declared not made is refused when it arrives late, any other is made, and
// a made write is recognised among the session's last four.
TEST_F(RedisCommitTest, AFencedWriteNeverLandsLate) {
  const std::string key = SessionKey("MOSVEK", "42");
  const std::string access(internal::AccessScript());
  const std::string resolve(internal::ResolveScript());
  auto write = [&](const std::string& version, const std::string& id) {
    return redis_->Command({"EVAL", access, "3", key,
                            std::string(kRoundStreamKey),
                            std::string(kWalletDueKey), version, "60000", "",
                            "record-" + id, id, "", "", ""});
  };
  auto settle = [&](const std::string& version, const std::string& id) {
    return redis_->Command({"EVAL", resolve, "1", key, version, id, "60000"});
  };
  const std::string a(16, 'a'), b(16, 'b'), c(16, 'c');
  // Lost before it reached Redis: the read-back fences it off.
  EXPECT_EQ(settle("0", a), "fenced");
  EXPECT_EQ(write("0", a), "fenced 0");
  EXPECT_EQ(redis_->Command({"HGET", key, "v"}), "(nil)");
  // Another write from the same version is made.
  EXPECT_EQ(write("0", b), "ok 1");
  EXPECT_EQ(settle("0", b), "applied");
  // Four later writes still remember b; a fifth forgets it.
  for (int v = 1; v <= 3; ++v) {
    EXPECT_EQ(write(std::to_string(v), std::string(15, 'd') + char('0' + v)),
              "ok " + std::to_string(v + 1));
  }
  EXPECT_EQ(settle("0", b), "applied");
  EXPECT_EQ(write("4", c), "ok 5");
  EXPECT_EQ(settle("0", b), "moved");
  EXPECT_EQ(redis_->Command({"HGET", key, "r"}), "record-" + c);
}

// Connections pooled before an outage are dead once Redis is back: using
// them made the outage lines flap (each one failed once as fresh ones
// succeeded). The outage is noticed, and logged, once.
TEST_F(RedisCommitTest, AnOutageIsNoticedOnceWhenRedisComesBack) {
  logic::SlotRegistry local;
  auto s = NewStore(local, milliseconds(1000));
  const std::string uid = Login(*s);
  auto burst = [&] {
    std::vector<std::thread> calls;
    for (int t = 0; t < 8; ++t) {
      calls.emplace_back([&] {
        for (int i = 0; i < 5; ++i) s->Problem();
      });
    }
    for (auto& t : calls) t.join();
  };
  burst();  // several connections in the pool
  redis_->Kill();
  EXPECT_EQ(Move(*s, uid), Outcome::kUnavailable);
  EXPECT_EQ(s->Outages(), 1);
  ASSERT_TRUE(redis_->Restart());
  burst();
  EXPECT_EQ(s->Problem(), std::nullopt);
  EXPECT_EQ(s->Outages(), 1);
}

TEST_F(RedisCommitTest, ARedisWithoutPersistenceIsNamed) {
  logic::SlotRegistry local;
  auto s = NewStore(local, milliseconds(1000));
  ASSERT_EQ(redis_->Command({"CONFIG", "SET", "appendonly", "no"}), "OK");
  ASSERT_EQ(redis_->Command({"CONFIG", "SET", "save", ""}), "OK");
  const std::optional<std::string> w = s->PersistenceWarning();
  ASSERT_TRUE(w.has_value());
  EXPECT_NE(w->find("neither appendonly nor save"), std::string::npos) << *w;
  ASSERT_EQ(redis_->Command({"CONFIG", "SET", "save", "3600 1"}), "OK");
  EXPECT_EQ(s->PersistenceWarning(), std::nullopt);
  ASSERT_EQ(redis_->Command({"CONFIG", "SET", "save", ""}), "OK");
  ASSERT_EQ(redis_->Command({"CONFIG", "SET", "appendonly", "yes"}), "OK");
  EXPECT_EQ(s->PersistenceWarning(), std::nullopt);
}

}  // namespace
}  // namespace store
