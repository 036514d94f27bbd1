// mosvek-archiver as a process against a real redis-server and PostgreSQL:
// every round of the stream ends up in the table exactly once, whatever is
// killed meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/store/redis_nodes.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/archiver/round_samples.h"
#include "tests/child_process.h"
#include "tests/http_client.h"
#include "tests/postgres_fixture.h"
#include "tests/redis_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kStream = "mosvek:rounds";
constexpr const char* kDead = "mosvek:rounds:dead";

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

using archiver::samples::MakeRound;

// Rounds appended as the server does.
class Producer : public archiver::samples::Producer {
 public:
  using archiver::samples::Producer::Producer;
  void AddRounds(int first, int count) {
    ASSERT_TRUE(archiver::samples::Producer::AddRounds(kStream, first, count));
  }
};

// One mosvek-archiver process, its output kept in a file.
class ArchiverProcess : public e2e::ChildProcess {
 public:
  ArchiverProcess(const std::vector<std::string>& args, const std::string& log)
      : ChildProcess(WithBinary(args), log) {}

 private:
  static std::vector<std::string> WithBinary(
      const std::vector<std::string>& args) {
    std::vector<std::string> all = {MOSVEK_ARCHIVER_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(25));
  }
  return done();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The value of the metric line starting with `name` (labels included).
double Metric(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + name.size() + 2));
}

class ArchiverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!e2e::PostgresInstalled() || !e2e::RedisInstalled()) return;
    pg_ = e2e::PostgresServer::Start().release();
  }
  static void TearDownTestSuite() {
    delete pg_;
    pg_ = nullptr;
  }

  void SetUp() override {
    if (!e2e::PostgresInstalled()) GTEST_SKIP() << e2e::kNoPostgres;
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    ASSERT_NE(pg_, nullptr);
    // Killing Redis must lose nothing it acknowledged.
    redis_ = e2e::RedisServer::Start(
        {"--appendonly", "yes", "--appendfsync", "always"});
    ASSERT_NE(redis_, nullptr);
    pg_->Query("DROP TABLE IF EXISTS rounds");
    dir_ = fs::temp_directory_path() /
           ("mosvek_archiver_test_" + std::to_string(::getpid()) + "_" +
            std::to_string(++runs_));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> a = {"--redis",       redis_->Url(),  "--postgres",
                                  pg_->ConnInfo(), "--timeout-ms", "1000"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::unique_ptr<ArchiverProcess> Launch(std::vector<std::string> more,
                                          const std::string& name = "a") {
    return std::make_unique<ArchiverProcess>(Args(std::move(more)),
                                             (dir_ / (name + ".log")).string());
  }
  // An archiver of the streams at `redis_url` (e.g. a cluster's).
  std::unique_ptr<ArchiverProcess> LaunchOn(const std::string& redis_url,
                                            std::vector<std::string> more) {
    std::vector<std::string> a = {"--redis",       redis_url,      "--postgres",
                                  pg_->ConnInfo(), "--timeout-ms", "1000"};
    a.insert(a.end(), more.begin(), more.end());
    return std::make_unique<ArchiverProcess>(a, (dir_ / "a.log").string());
  }
  int64_t Rows() const {
    auto r =
        pg_->Query("SELECT count(*) FROM pg_tables WHERE tablename = 'rounds'");
    if (r.empty() || r[0][0] == "0") return 0;
    r = pg_->Query("SELECT count(*) FROM rounds");
    return r.empty() ? -1 : std::stoll(r[0][0]);
  }
  // Rows whose id is one of the rounds 0..n-1: with the primary key, n of
  // them means every round is there once.
  int64_t RowsOfRounds(int n) const {
    std::string ids = "{";
    for (int i = 0; i < n; ++i) ids += (i ? "," : "") + MakeRound(i).roundid();
    auto r = pg_->Query("SELECT count(*) FROM rounds WHERE round_id = ANY($1)",
                        {ids + "}"});
    return r.empty() ? -1 : std::stoll(r[0][0]);
  }
  // Nothing left in the stream, and nothing pending in the group.
  void ExpectStreamSettled() const {
    EXPECT_EQ(redis_->Command({"XLEN", kStream}), "0");
    const std::string pending =
        redis_->Command({"XPENDING", kStream, "mosvek-archiver"});
    EXPECT_EQ(pending.substr(0, 2), "0 ") << pending;
  }

  static e2e::PostgresServer* pg_;
  static int runs_;
  std::unique_ptr<e2e::RedisServer> redis_;
  fs::path dir_;
};

e2e::PostgresServer* ArchiverTest::pg_ = nullptr;
int ArchiverTest::runs_ = 0;

TEST_F(ArchiverTest, EveryRowHoldsWhatItsRecordSays) {
  constexpr int kRounds = 300;
  Producer(redis_->port()).AddRounds(0, kRounds);
  auto a = Launch({"--batch", "64", "--exit-when-idle"});
  ASSERT_EQ(a->Wait(milliseconds(60000)), 0) << a->Log();
  const auto rows = pg_->Query(
      "SELECT round_id, game_type, uid, "
      "(extract(epoch from time) * 1000)::bigint, kind, bet, cost, win, "
      "balance, free_left, mode, max_win, bought, selected, order_id, "
      "maths_digest, encode(spin_list, 'hex'), encode(draws, 'hex'), "
      "encode(start_state, 'hex'), encode(record, 'hex') "
      "FROM rounds ORDER BY round_id");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRounds));
  std::vector<slot::SpinLogData> want;
  for (int i = 0; i < kRounds; ++i) want.push_back(MakeRound(i));
  std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
    return x.roundid() < y.roundid();
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const slot::SpinLogData& w = want[i];
    SCOPED_TRACE(w.roundid());
    EXPECT_EQ(r[0], w.roundid());
    EXPECT_EQ(r[1], w.gametype());
    EXPECT_EQ(r[2], w.uid());
    EXPECT_EQ(std::stoll(r[3]), w.timems());
    EXPECT_EQ(r[4], w.kind());
    // Amounts are stored as the decimal that reads back as the same double.
    EXPECT_EQ(std::stod(r[5]), w.bet());
    EXPECT_EQ(std::stod(r[6]), w.cost());
    EXPECT_EQ(std::stod(r[7]), w.win());
    EXPECT_EQ(std::stod(r[8]), w.balance());
    EXPECT_EQ(std::stoi(r[9]), w.free());
    EXPECT_EQ(std::stoi(r[10]), w.mode());
    EXPECT_EQ(r[11], w.maxwin() ? "t" : "f");
    EXPECT_EQ(std::stoll(r[12]), w.bought());
    EXPECT_EQ(std::stoi(r[13]), w.selected());
    EXPECT_EQ(r[14], w.orderid());
    EXPECT_EQ(r[15], w.mathsdigest());
    EXPECT_EQ(r[16], Hex(w.spinlist()));
    EXPECT_EQ(r[17], Hex(w.draws()));
    EXPECT_EQ(r[18], Hex(w.start()));
    EXPECT_EQ(r[19], Hex(w.SerializeAsString()));
  }
  ExpectStreamSettled();
}

TEST_F(ArchiverTest, EntriesThatAreNotRoundsGoToTheDeadLetterStream) {
  slot::SpinLogData no_id = MakeRound(1);
  no_id.clear_roundid();
  slot::SpinLogData nul = MakeRound(2);
  nul.set_uid(std::string("10\0x", 4));
  slot::SpinLogData nan = MakeRound(3);
  nan.set_win(std::numeric_limits<double>::quiet_NaN());
  const struct {
    std::vector<std::string> fields;
    std::string reason;
  } bad[] = {
      {{"r", std::string("\xff\xff\xff garbage")},
       "not a slot.SpinLogData message"},
      {{"round", MakeRound(4).SerializeAsString()}, "no field r"},
      {{"r", no_id.SerializeAsString()}, "no roundId"},
      {{"r", nul.SerializeAsString()}, "NUL byte"},
      {{"r", nan.SerializeAsString()}, "not a finite number"},
  };
  Producer p(redis_->port());
  p.AddRounds(10, 3);
  std::vector<std::vector<std::string>> entries;
  for (const auto& b : bad) entries.push_back(b.fields);
  const std::vector<std::string> ids = p.Add(kStream, entries);
  p.AddRounds(13, 3);
  auto a = Launch({"--exit-when-idle"});
  ASSERT_EQ(a->Wait(milliseconds(60000)), 0) << a->Log();
  EXPECT_EQ(RowsOfRounds(16), 6);
  EXPECT_EQ(Rows(), 6);
  ExpectStreamSettled();
  // One dead letter per bad entry, in order: its id, the reason and the
  // bytes it held.
  ASSERT_EQ(redis_->Command({"XLEN", kDead}), std::to_string(std::size(bad)));
  for (size_t i = 0; i < std::size(bad); ++i) {
    const std::string letter =
        redis_->Command({"XRANGE", kDead, "-", "+", "COUNT", "5"});
    EXPECT_NE(letter.find("id " + ids[i] + " reason "), std::string::npos)
        << letter;
    EXPECT_NE(letter.find(bad[i].reason), std::string::npos) << letter;
    EXPECT_NE(a->Log().find("entry " + ids[i] + " moved to " + kDead),
              std::string::npos)
        << a->Log();
  }
}

// A row the database refuses for its values (here a rule an operator added)
// costs neither its batch nor the stream's progress: it is dead-lettered
// with the database's reason and the rest of the batch is stored.
TEST_F(ArchiverTest, ARowTheDatabaseRefusesIsDeadLetteredAndItsBatchStored) {
  auto first = Launch({"--exit-when-idle"});
  ASSERT_EQ(first->Wait(milliseconds(30000)), 0) << first->Log();
  pg_->Query("ALTER TABLE rounds ADD CONSTRAINT small_bets CHECK (bet < 1000)");
  slot::SpinLogData big = MakeRound(7);
  big.set_bet(5000);
  Producer p(redis_->port());
  p.AddRounds(0, 5);
  const std::vector<std::string> ids =
      p.Add(kStream, {{"r", big.SerializeAsString()}});
  ASSERT_EQ(ids.size(), 1u);
  p.AddRounds(8, 5);
  auto a = Launch({"--exit-when-idle"});
  ASSERT_EQ(a->Wait(milliseconds(30000)), 0) << a->Log();
  EXPECT_EQ(Rows(), 10);
  EXPECT_TRUE(
      pg_->Query("SELECT 1 FROM rounds WHERE round_id = $1", {big.roundid()})
          .empty());
  ExpectStreamSettled();
  const std::string letter = redis_->Command({"XRANGE", kDead, "-", "+"});
  EXPECT_NE(letter.find("id " + ids[0] + " reason postgres refused the row"),
            std::string::npos)
      << letter;
  EXPECT_NE(letter.find("small_bets"), std::string::npos) << letter;
}

TEST_F(ArchiverTest, KilledAnywhereItLosesAndDoublesNothing) {
  constexpr int kRounds = 8000;
  Producer(redis_->port()).AddRounds(0, kRounds);
  // Killed twice mid-stream with batches in flight; the second time no
  // archiver of that name comes back, so another must claim what it held.
  for (int64_t at : {1500, 4000}) {
    auto a = Launch({"--consumer", "a", "--batch", "100"});
    ASSERT_TRUE(WaitFor([&] { return Rows() >= at; }, milliseconds(60000)))
        << a->Log();
    a->Kill();
  }
  const std::string held =
      redis_->Command({"XPENDING", kStream, "mosvek-archiver"});
  auto b = Launch(
      {"--consumer", "b", "--claim-idle-ms", "300", "--exit-when-idle"}, "b");
  ASSERT_EQ(b->Wait(milliseconds(120000)), 0) << b->Log();
  EXPECT_EQ(Rows(), kRounds);
  EXPECT_EQ(RowsOfRounds(kRounds), kRounds);
  ExpectStreamSettled();
  if (held.substr(0, 2) != "0 ") {
    EXPECT_NE(b->Log().find("claimed"), std::string::npos) << held;
  }
}

TEST_F(ArchiverTest, PostgresGoneAndBackLosesNothing) {
  constexpr int kRounds = 5000;
  Producer(redis_->port()).AddRounds(0, kRounds);
  auto a = Launch({"--batch", "100", "--exit-when-idle"});
  ASSERT_TRUE(WaitFor([&] { return Rows() >= 1000; }, milliseconds(60000)))
      << a->Log();
  pg_->Kill();
  std::this_thread::sleep_for(milliseconds(1500));
  ASSERT_TRUE(pg_->Restart());
  ASSERT_EQ(a->Wait(milliseconds(120000)), 0) << a->Log();
  EXPECT_EQ(RowsOfRounds(kRounds), kRounds);
  EXPECT_EQ(Rows(), kRounds);
  ExpectStreamSettled();
  // One line when it went, one when it came back.
  const std::string log = a->Log();
  EXPECT_EQ(Count(log, "archive paused: postgres"), 1u) << log;
  EXPECT_EQ(Count(log, "archive resumed: postgres answers again"), 1u) << log;
}

TEST_F(ArchiverTest, RedisKilledAndRestartedLosesNothing) {
  constexpr int kRounds = 5000;
  Producer(redis_->port()).AddRounds(0, kRounds);
  auto a = Launch({"--batch", "100", "--exit-when-idle"});
  ASSERT_TRUE(WaitFor([&] { return Rows() >= 1000; }, milliseconds(60000)))
      << a->Log();
  redis_->Kill();
  std::this_thread::sleep_for(milliseconds(1000));
  ASSERT_TRUE(redis_->Restart());
  ASSERT_EQ(a->Wait(milliseconds(120000)), 0) << a->Log();
  EXPECT_EQ(RowsOfRounds(kRounds), kRounds);
  EXPECT_EQ(Rows(), kRounds);
  ExpectStreamSettled();
  EXPECT_EQ(Count(a->Log(), "archive paused: redis"), 1u) << a->Log();
}

TEST_F(ArchiverTest, MetricsShowTheBacklogAndWhoIsDown) {
  const uint16_t port = e2e::FreePort();
  pg_->Kill();
  auto a = Launch({"--listen", "127.0.0.1:" + std::to_string(port)});
  // The backlog counts every stream: the untagged one and a shard's.
  Producer(redis_->port()).AddRounds(0, 30);
  ASSERT_TRUE(archiver::samples::Producer(redis_->port())
                  .AddRounds(store::ShardStreamKey(kStream, 9), 30, 20));
  std::string m;
  ASSERT_TRUE(WaitFor(
      [&] {
        m = e2e::HttpCall(port, "GET", "/metrics").body;
        return Metric(m, "mosvek_archiver_lag_rounds") == 50;
      },
      milliseconds(10000)))
      << m;
  EXPECT_EQ(Metric(m, "mosvek_archiver_up{peer=\"postgres\"}"), 0) << m;
  EXPECT_EQ(Metric(m, "mosvek_archiver_up{peer=\"redis\"}"), 1) << m;
  EXPECT_GE(Metric(m, "mosvek_archiver_lag_seconds"), 0) << m;
  EXPECT_EQ(Metric(m, "mosvek_archiver_rows_total"), 0) << m;
  EXPECT_EQ(e2e::HttpCall(port, "GET", "/healthz").body, "ok\n");
  const e2e::HttpReply ready = e2e::HttpCall(port, "GET", "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_NE(ready.body.find("postgres"), std::string::npos) << ready.body;

  ASSERT_TRUE(pg_->Restart());
  ASSERT_TRUE(WaitFor([&] { return Rows() == 50; }, milliseconds(30000)))
      << a->Log();
  ASSERT_TRUE(WaitFor(
      [&] {
        m = e2e::HttpCall(port, "GET", "/metrics").body;
        return Metric(m, "mosvek_archiver_lag_rounds") == 0;
      },
      milliseconds(10000)))
      << m;
  EXPECT_EQ(Metric(m, "mosvek_archiver_rows_total"), 50) << m;
  EXPECT_EQ(Metric(m, "mosvek_archiver_lag_seconds"), 0) << m;
  EXPECT_EQ(Metric(m, "mosvek_archiver_up{peer=\"postgres\"}"), 1) << m;
  EXPECT_GE(Metric(m, "mosvek_archiver_errors_total{peer=\"postgres\"}"), 1)
      << m;
  EXPECT_GE(Metric(m, "mosvek_archiver_batches_total"), 1) << m;
  EXPECT_EQ(e2e::HttpCall(port, "GET", "/readyz").status, 200);
}

TEST_F(ArchiverTest, CheckNamesWhatIsMissing) {
  const std::string closed = std::to_string(e2e::FreePort());
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;
  } cases[] = {
      {{"--redis", redis_->Url(), "--postgres", pg_->ConnInfo()},
       0,
       {"group mosvek-archiver absent",
        "table rounds absent; it can be created", "ok\n"}},
      {{"--redis", redis_->Url(), "--postgres",
        "host=127.0.0.1 port=" + closed + " user=postgres"},
       1,
       {"problem: postgres: cannot connect", "not ready"}},
      {{"--redis", "redis://127.0.0.1:" + closed, "--postgres",
        pg_->ConnInfo()},
       1,
       {"problem: redis redis://127.0.0.1:" + closed + "/0: cannot connect"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--check");
    ArchiverProcess check(args, (dir_ / "check.log").string());
    EXPECT_EQ(check.Wait(milliseconds(30000)), c.status) << check.Log();
    for (const std::string& s : c.says) {
      EXPECT_NE(check.Log().find(s), std::string::npos) << check.Log();
    }
    fs::remove(dir_ / "check.log");
  }
  // --check created nothing; a run does, and --check then finds both.
  EXPECT_EQ(redis_->Command({"EXISTS", kStream}), "0");
  auto a = Launch({"--exit-when-idle"});
  ASSERT_EQ(a->Wait(milliseconds(30000)), 0) << a->Log();
  ArchiverProcess check(Args({"--check"}), (dir_ / "check.log").string());
  EXPECT_EQ(check.Wait(milliseconds(30000)), 0) << check.Log();
  EXPECT_NE(check.Log().find("group mosvek-archiver exists"), std::string::npos)
      << check.Log();
  EXPECT_NE(check.Log().find("table rounds exists with every column"),
            std::string::npos)
      << check.Log();
}

// Rounds in every shard's stream and in the untagged one older versions
// wrote, one round in two streams, and an entry that is not a round: the
// archiver killed half way and another one claiming what it held store each
// round once and leave every stream settled, the bad entry in its own
// stream's dead letters. About 2 s.
TEST_F(ArchiverTest, EveryStreamArchivedOnceThroughAKill) {
  constexpr int kPerStream = 60;
  const std::vector<std::string> keys = store::RoundStreamKeys(kStream);
  ASSERT_EQ(keys.size(), static_cast<size_t>(store::kShards) + 1);
  const int total = kPerStream * static_cast<int>(keys.size());
  archiver::samples::Producer p(redis_->port());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(
        p.AddRounds(keys[i], static_cast<int>(i) * kPerStream, kPerStream));
  }
  ASSERT_TRUE(p.AddRounds(keys[3], 5, 1));  // round 5 again, in shard 3
  const std::vector<std::string> bad =
      p.Add(keys[11], {{"r", std::string("\xff\xff not a round")}});
  ASSERT_EQ(bad.size(), 1u);

  auto a = Launch({"--consumer", "a", "--batch", "10"});
  ASSERT_TRUE(WaitFor([&] { return Rows() >= total / 3; }, milliseconds(30000)))
      << a->Log();
  a->Kill();
  auto b = Launch(
      {"--consumer", "b", "--claim-idle-ms", "200", "--exit-when-idle"}, "b");
  ASSERT_EQ(b->Wait(milliseconds(60000)), 0) << b->Log();
  EXPECT_EQ(Rows(), total);
  EXPECT_EQ(RowsOfRounds(total), total);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(redis_->Command({"XLEN", key}), "0");
    const std::string pending =
        redis_->Command({"XPENDING", key, "mosvek-archiver"});
    EXPECT_EQ(pending.substr(0, 2), "0 ") << pending;
  }
  EXPECT_EQ(redis_->Command({"XLEN", keys[11] + ":dead"}), "1");
  EXPECT_NE(redis_->Command({"XRANGE", keys[11] + ":dead", "-", "+"})
                .find("id " + bad[0] + " reason "),
            std::string::npos);
  EXPECT_EQ(redis_->Command({"EXISTS", std::string(kDead)}), "0");
}

// A three-primary Redis Cluster holding rounds in every shard's stream; the
// slots of two shards' streams move to another primary (redis-cli --cluster
// reshard, keys migrated while the archiver reads them: ASK, then MOVED),
// and more rounds arrive on the new owner. Every round is stored once and
// every stream left settled. About 10 s (the cluster's start and the
// reshard take most of it).
TEST_F(ArchiverTest, ClusterReshardedWhileDrainingArchivesEveryRoundOnce) {
  auto cluster = e2e::RedisCluster::Start(3);
  ASSERT_NE(cluster, nullptr);
  // The node that serves `key` now.
  auto owner = [&](const std::string& key) -> uint16_t {
    for (size_t i = 0; i < cluster->size(); ++i) {
      const std::string r = cluster->node(i).Command({"TYPE", key});
      if (r.rfind("MOVED", 0) != 0 && r.rfind("ASK", 0) != 0) {
        return cluster->node(i).port();
      }
    }
    return 0;
  };
  constexpr int kPerShard = 250;
  std::vector<std::string> keys;
  for (int s = 0; s < store::kShards; ++s) {
    keys.push_back(store::ShardStreamKey(kStream, s));
    const uint16_t port = owner(keys.back());
    ASSERT_NE(port, 0) << keys.back();
    ASSERT_TRUE(archiver::samples::Producer(port).AddRounds(
        keys.back(), s * kPerShard, kPerShard));
  }
  const int first = store::kShards * kPerShard;
  // Shards 0 and 1 lie in the lowest slots, which the first primary owns
  // and a reshard moves first.
  const int slots = store::KeySlot(keys[1]) + 1;
  ASSERT_EQ(owner(keys[0]), cluster->node(0).port());
  ASSERT_EQ(owner(keys[1]), cluster->node(0).port());

  auto a = LaunchOn(cluster->Url(), {"--batch", "20"});
  ASSERT_TRUE(WaitFor([&] { return Rows() >= 200; }, milliseconds(30000)))
      << a->Log();
  // While the slots move, rounds keep arriving in the two streams, on
  // whichever node serves each at that moment.
  std::atomic<bool> moving{true};
  int next = first;
  std::thread writer([&] {
    while (moving.load()) {
      const std::string& key = keys[static_cast<size_t>(next % 2)];
      const uint16_t port = owner(key);
      if (port != 0 &&
          archiver::samples::Producer(port).AddRounds(key, next, 1)) {
        ++next;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
  });
  const bool resharded = cluster->Reshard(0, 1, slots);
  moving = false;
  writer.join();
  ASSERT_TRUE(resharded);
  EXPECT_GT(next, first);
  ASSERT_EQ(owner(keys[0]), cluster->node(1).port());
  ASSERT_EQ(owner(keys[1]), cluster->node(1).port());
  // And after: the archiver's connections still point at the old owner.
  archiver::samples::Producer moved(cluster->node(1).port());
  ASSERT_TRUE(moved.AddRounds(keys[0], next, 100));
  ASSERT_TRUE(moved.AddRounds(keys[1], next + 100, 100));
  const int total = next + 200;

  ASSERT_TRUE(WaitFor([&] { return Rows() >= total; }, milliseconds(60000)))
      << a->Log();
  EXPECT_EQ(Rows(), total);
  EXPECT_EQ(RowsOfRounds(total), total);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(WaitFor(
        [&] {
          return cluster->Command({"XLEN", key}, key) == "0";
        },
        milliseconds(5000)));
    const std::string pending =
        cluster->Command({"XPENDING", key, "mosvek-archiver"}, key);
    EXPECT_EQ(pending.substr(0, 2), "0 ") << pending;
  }
}

}  // namespace
