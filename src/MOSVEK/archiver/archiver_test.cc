// mosvek-archiver as a process against a real redis-server and PostgreSQL:
// every round of the stream ends up in the table exactly once, whatever is
// killed meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  Producer(redis_->port()).AddRounds(0, 50);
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

}  // namespace
