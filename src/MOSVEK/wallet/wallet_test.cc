// The wallet client against the real mosvek-wallet (a child process) on a
// real PostgreSQL, and against a peer that answers badly on purpose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/wallet/client.h"
#include "tests/child_process.h"
#include "tests/http_client.h"
#include "tests/postgres_fixture.h"

namespace {

using wallet::CallResult;
using wallet::Client;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecretEnv = "MOSVEK_WALLET_TEST_SECRET";
constexpr const char* kSecret = "test-secret-9f2c";
constexpr const char* kOp = "acme";

std::string TempDir() {
  std::string t = (std::filesystem::temp_directory_path() / "wallet-XXXXXX");
  if (mkdtemp(t.data()) == nullptr) return "/tmp";
  return t;
}

// PostgreSQL and one mosvek-wallet --faults for the whole suite.
class WalletTest : public ::testing::Test {
 protected:
  // Leaves pg_ null when PostgreSQL is absent or does not start; SetUp then tells the two apart.
  // The fixture's raw pointers own their objects until TearDownTestSuite deletes them.
  static void SetUpTestSuite() {
    if (!e2e::PostgresInstalled()) return;
    pg_ = e2e::PostgresServer::Start().release();
    if (pg_ == nullptr) return;
    dir_ = new std::string(TempDir());
    port_ = e2e::FreePort();
    // Must come before the child starts, since it reads the secret from the environment it
    // inherits.
    setenv(kSecretEnv, kSecret, 1);
    wallet_ = new e2e::ChildProcess(
        {MOSVEK_WALLET_BIN, "--listen", "127.0.0.1:" + std::to_string(port_),
         "--postgres", pg_->ConnInfo(), "--secret-env", kSecretEnv, "--faults",
         "--threads", "3"},
        *dir_ + "/wallet.log");
    // Returns on the first 200 answer. After 200 tries, 50 ms apart, the failure is reported
    // together with the wallet's log.
    for (int i = 0; i < 200; ++i) {
      if (e2e::HttpCall(port_, "GET", "/healthz").status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "mosvek-wallet did not come up: " << wallet_->Log();
  }
  static void TearDownTestSuite() {
    // The wallet goes before the database it uses, and the directory after the process that logs
    // into it. Deleting a null pointer does nothing, so this also works when SetUpTestSuite
    // returned early.
    delete wallet_;
    wallet_ = nullptr;
    delete pg_;
    pg_ = nullptr;
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // A machine without PostgreSQL skips the tests, while an installed PostgreSQL that failed to
    // start fails them on the next line.
    if (!e2e::PostgresInstalled()) GTEST_SKIP() << e2e::kNoPostgres;
    ASSERT_NE(pg_, nullptr);
    // Run before each test, so a fault armed but not used up by one test does not hit the next.
    ASSERT_EQ(e2e::HttpCall(port_, "DELETE", "/_faults").status, 200);
  }

  static std::string Url() {
    return "http://127.0.0.1:" + std::to_string(port_) + "/wallet";
  }

  // The short timeout is for tests that provoke one; the others take the 3 s default. A refused
  // setting is recorded as a failure and gives nullptr.
  static std::unique_ptr<Client> NewClient(
      std::string secret = kSecret,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto c = Client::Create({Url(), std::move(secret), timeout, nullptr});
    EXPECT_TRUE(c.ok()) << c.status().message();
    return c.ok() ? std::move(*c) : nullptr;
  }

  // Runs mosvek-wallet --add-player; `extra` adds flags.
  static void AddPlayer(const std::string& player, const std::string& token,
                        const std::string& balance,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {MOSVEK_WALLET_BIN,
                                     "--postgres",
                                     pg_->ConnInfo(),
                                     "--add-player",
                                     kOp,
                                     player,
                                     token,
                                     balance};
    // The extra flags follow the three positional values of --add-player, e.g. "--stake-limit",
    // "5" after the balance.
    argv.insert(argv.end(), extra.begin(), extra.end());
    e2e::ChildProcess add(argv, *dir_ + "/add.log");
    // Waits for the process to end, so the player exists before the test's first call. A fatal
    // assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(add.Wait(std::chrono::seconds(20)), 0) << add.Log();
  }

  static void Arm(const std::string& call, const std::string& mode,
                  int delay_ms = 0) {
    // The count of 1 limits the fault to one call, which lets the same request go through when the
    // test repeats it. Values are pasted in unescaped, so call and mode must be plain words.
    const std::string body =
        "{\"call\":\"" + call + "\",\"mode\":\"" + mode +
        "\",\"count\":1,\"delay_ms\":" + std::to_string(delay_ms) + "}";
    ASSERT_EQ(e2e::HttpCall(port_, "POST", "/_faults", {}, body).status, 200);
  }

  // The player's balance as the wallet reports it.
  static double BalanceOf(Client& c, const std::string& player) {
    // A read through the public call rather than the table, so it also checks that the wallet
    // still answers after whatever the test did before.
    CallResult r = c.Balance({kOp, player});
    EXPECT_TRUE(r.answered) << r.problem;
    EXPECT_EQ(r.reply.error, "") << player;
    return r.reply.balance;
  }

  // Static because the suite shares one database and one wallet process. Tests therefore keep
  // apart by using their own player names and transaction ids.
  static inline e2e::PostgresServer* pg_ = nullptr;
  static inline e2e::ChildProcess* wallet_ = nullptr;
  static inline std::string* dir_ = nullptr;
  static inline uint16_t port_ = 0;
};

// Expects an answer holding `balance`.
void ExpectBalance(const CallResult& r, double balance, const char* what) {
  // Non-fatal checks, so one run shows all mismatches. EXPECT_DOUBLE_EQ allows 4 units in the last
  // place, enough for decimals such as 107.6 that binary cannot hold exactly.
  EXPECT_TRUE(r.answered) << what << ": " << r.problem;
  EXPECT_EQ(r.reply.error, "") << what;
  EXPECT_DOUBLE_EQ(r.reply.balance, balance) << what;
}

// A refusal still counts as answered: the wallet has decided, and the reason is in reply.error. An
// unclear call is the other case, with answered false and the text in problem.
void ExpectError(const CallResult& r, std::string_view error,
                 const char* what) {
  EXPECT_TRUE(r.answered) << what << ": " << r.problem;
  EXPECT_EQ(r.reply.error, error) << what;
}

TEST_F(WalletTest, AuthenticateAndBalance) {
  // The currency flag makes this player differ from the EUR players of the other tests, so the USD
  // checked below has to come from the stored player.
  AddPlayer("p-auth", "tok-auth", "100.25", {"--currency", "USD"});
  auto c = NewClient();
  CallResult a = c->Authenticate({kOp, "tok-auth", "MOSVEK"});
  ASSERT_TRUE(a.answered) << a.problem;
  EXPECT_EQ(a.reply.error, "");
  EXPECT_EQ(a.reply.player, "p-auth");
  EXPECT_EQ(a.reply.currency, "USD");
  EXPECT_DOUBLE_EQ(a.reply.balance, 100.25);
  ExpectError(c->Authenticate({kOp, "tok-other", "MOSVEK"}),
              wallet::kInvalidToken, "unknown token");
  // The token exists, but under another operator. The answer is the same as for an unknown token,
  // so it does not reveal that the token is in use elsewhere.
  ExpectError(c->Authenticate({"other-op", "tok-auth", "MOSVEK"}),
              wallet::kInvalidToken, "another operator's token");
  ExpectBalance(c->Balance({kOp, "p-auth"}), 100.25, "balance");
  ExpectError(c->Balance({kOp, "nobody"}), wallet::kUnknownPlayer, "unknown");
  ExpectError(c->Debit({kOp, "nobody", "t-x", "r", 1, "EUR"}),
              wallet::kUnknownPlayer, "debit of an unknown player");
  // The token is stored as its digest only.
  EXPECT_TRUE(
      pg_->Query("SELECT 1 FROM players WHERE token_sha256 = $1", {"tok-auth"})
          .empty());
}

TEST_F(WalletTest, DebitCreditRollbackKeepExactBalancesAndRepeatFirstAnswers) {
  AddPlayer("p-flow", "tok-flow", "100");
  auto c = NewClient();
  // Kept as a constant because the repeat further down must carry exactly the same values. 100 -
  // 2.5 leaves 97.5.
  const wallet::MoneyReq d1{kOp, "p-flow", "flow-d1", "flow-r1", 2.5, "EUR"};
  ExpectBalance(c->Debit(d1), 97.5, "debit");
  ExpectBalance(c->Credit({kOp, "p-flow", "flow-c1", "flow-r1", 10.1, "EUR"}),
                107.6, "credit");
  // A zero credit is accepted as a transaction and leaves the balance at 107.6.
  ExpectBalance(c->Credit({kOp, "p-flow", "flow-c0", "flow-r0", 0, "EUR"}),
                107.6, "credit of nothing");
  // One unit in the ninth decimal, the last one the amount column shows below. Taken from 107.6 it
  // leaves 107.599999999, so any coarser rounding would show.
  const wallet::MoneyReq d2{kOp,       "p-flow",    "flow-d2",
                            "flow-r2", 0.000000001, "EUR"};
  ExpectBalance(c->Debit(d2), 107.599999999, "small debit");
  const wallet::RollbackReq rb2{kOp, "p-flow", "flow-d2", "flow-r2"};
  // Names the debit by its transaction id and carries no amount; the wallet finds the 0.000000001
  // itself. The repeat must not pay it back twice.
  ExpectBalance(c->Rollback(rb2), 107.6, "rollback");
  ExpectBalance(c->Rollback(rb2), 107.6, "rollback repeated");
  // Repeats answer the first result and change nothing.
  ExpectBalance(c->Debit(d1), 97.5, "debit repeated");
  // Answers with the balance recorded when the debit was first made, not the current 107.6, and
  // does not take the money again although the debit has been rolled back.
  ExpectBalance(c->Debit(d2), 107.599999999, "rolled-back debit repeated");
  ExpectBalance(c->Credit({kOp, "p-flow", "flow-c1", "flow-r1", 10.1, "EUR"}),
                107.6, "credit repeated");
  // The repeated calls answered with old balances, so only a fresh read shows that none of them
  // moved money.
  EXPECT_DOUBLE_EQ(BalanceOf(*c, "p-flow"), 107.6);
  // The same id with other values is another transaction.
  struct Case {
    const char* what;
    wallet::Call call;
    wallet::MoneyReq req;
  } mismatches[] = {
      {"other amount",
       wallet::Call::kDebit,
       {kOp, "p-flow", "flow-d1", "flow-r1", 3, "EUR"}},
      {"other round",
       wallet::Call::kDebit,
       {kOp, "p-flow", "flow-d1", "flow-rX", 2.5, "EUR"}},
      {"a debit's id credited",
       wallet::Call::kCredit,
       {kOp, "p-flow", "flow-d1", "flow-r1", 2.5, "EUR"}},
      {"a credit's id debited",
       wallet::Call::kDebit,
       {kOp, "p-flow", "flow-c1", "flow-r1", 10.1, "EUR"}},
  };
  // Each row reuses a known id and changes one thing: the amount, the round or the kind of call.
  // Answering such a call with the first result would report success for something that never
  // happened.
  for (const Case& m : mismatches) {
    ExpectError(
        m.call == wallet::Call::kDebit ? c->Debit(m.req) : c->Credit(m.req),
        wallet::kTxMismatch, m.what);
  }
  // Rollback takes back debits only; the id of a credit is refused in the same way as the
  // mismatches above.
  ExpectError(c->Rollback({kOp, "p-flow", "flow-c1", "flow-r1"}),
              wallet::kTxMismatch, "a credit rolled back");
  EXPECT_DOUBLE_EQ(BalanceOf(*c, "p-flow"), 107.6);
  // The rollback is a row of its own under the debit's id, so kind is needed to order the two:
  // "debit" sorts before "rollback". Exactly three rows also prove that repeats and mismatches
  // with these ids stored nothing, and the text casts show all nine decimals.
  EXPECT_EQ(pg_->Query("SELECT kind, amount::text, balance::text, rolled_back "
                       "FROM transactions WHERE tx LIKE 'flow-d%' "
                       "ORDER BY tx, kind"),
            (std::vector<std::vector<std::string>>{
                {"debit", "2.500000000", "97.500000000", "f"},
                {"debit", "0.000000001", "107.599999999", "t"},
                {"rollback", "0.000000001", "107.600000000", "f"}}));
}

TEST_F(WalletTest, RollbackBeforeDebitRefusesTheLateDebit) {
  AddPlayer("p-late", "tok-late", "50");
  auto c = NewClient();
  // There is nothing to give back, so the balance stays at 50, but the wallet remembers the id.
  // Without that, a debit overtaken by its own rollback would still take the stake.
  ExpectBalance(c->Rollback({kOp, "p-late", "late-d", "late-r"}), 50,
                "rollback of an unseen debit");
  ExpectError(c->Debit({kOp, "p-late", "late-d", "late-r", 5, "EUR"}),
              wallet::kRolledBack, "late debit");
  ExpectError(c->Debit({kOp, "p-late", "late-d", "late-r", 5, "EUR"}),
              wallet::kRolledBack, "late debit repeated");
  // Still 50 after two refused debits: the rollback gives back nothing for a debit that never took
  // any money.
  ExpectBalance(c->Rollback({kOp, "p-late", "late-d", "late-r"}), 50,
                "rollback repeated");
  EXPECT_DOUBLE_EQ(BalanceOf(*c, "p-late"), 50);
}

TEST_F(WalletTest, DebitRefusalsChangeNothingAndRepeat) {
  AddPlayer("p-poor", "tok-poor", "3");
  AddPlayer("p-blocked", "tok-blocked", "100", {"--blocked"});
  AddPlayer("p-limited", "tok-limited", "100", {"--stake-limit", "5"});
  auto c = NewClient();
  struct Case {
    wallet::MoneyReq req;
    std::string_view error;
    double balance;  // unchanged
  } cases[] = {
      {{kOp, "p-poor", "ref-1", "r", 3.000000001, "EUR"},
       wallet::kInsufficientFunds,
       3},
      {{kOp, "p-blocked", "ref-2", "r", 1, "EUR"}, wallet::kPlayerBlocked, 100},
      {{kOp, "p-limited", "ref-3", "r", 5.5, "EUR"},
       wallet::kLimitReached,
       100},
      {{kOp, "p-limited", "ref-4", "r", 1, "USD"},
       wallet::kCurrencyMismatch,
       100},
  };
  for (const Case& k : cases) {
    ExpectError(c->Debit(k.req), k.error, k.req.tx.c_str());
    // The joined string is a temporary that lives until the end of this statement, so its c_str()
    // stays valid during the call.
    ExpectError(c->Debit(k.req), k.error, (k.req.tx + " repeated").c_str());
    // Read after both attempts, so a refusal that took money on the first call or on the repeat
    // would be noticed.
    EXPECT_DOUBLE_EQ(BalanceOf(*c, k.req.player), k.balance) << k.req.tx;
  }
  // At the limit and down to zero are allowed; a blocked player's win is
  // still paid.
  ExpectBalance(c->Debit({kOp, "p-limited", "ref-5", "r", 5, "EUR"}), 95,
                "stake at the limit");
  // 3 - 3 = 0: a stake equal to the balance passes, where 3.000000001 was refused above.
  ExpectBalance(c->Debit({kOp, "p-poor", "ref-6", "r", 3, "EUR"}), 0,
                "the whole balance");
  ExpectBalance(c->Credit({kOp, "p-blocked", "ref-7", "r", 4, "EUR"}), 104,
                "credit to a blocked player");
}

TEST_F(WalletTest, FaultsGiveUnclearOutcomesAndRepeatsSettleThem) {
  struct Case {
    const char* call;
    const char* mode;
    bool committed;  // whether the unclear call took effect
  } cases[] = {
      {"debit", "fail-before", false},  {"debit", "fail-after", true},
      {"debit", "drop-after", true},    {"debit", "delay", true},
      {"credit", "fail-before", false}, {"credit", "drop-after", true},
      {"rollback", "fail-after", true}, {"rollback", "fail-before", false},
  };
  // 500 ms is far below the 2500 ms delay armed below, so the delayed answer cannot arrive in
  // time.
  auto c = NewClient(kSecret, std::chrono::milliseconds(500));
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.call) + " " + k.mode);
    // A new player for each case gives a known start of 100 and a transaction id that no other
    // case uses.
    const std::string player = "p-fault-" + std::to_string(++n);
    AddPlayer(player, "tok-" + player, "100");
    const std::string tx = player + "-tx";
    const wallet::MoneyReq money{kOp, player, tx, "r", 10, "EUR"};
    const std::string call = k.call;
    // The balance without and with the tested change: a debit of 10 goes from 100 to 90, a credit
    // from 100 to 110.
    double before = 100, after = 90;
    if (call == "credit") after = 110;
    // A rollback needs a debit to undo, so that is made first: 100 - 10 = 90 before it, and 100
    // again after.
    if (call == "rollback") {
      ExpectBalance(c->Debit(money), 90, "the debit to roll back");
      before = 90;
      after = 100;
    }
    // Builds the same request with the same id each time, which is what lets the wallet recognise
    // the later runs as repeats.
    auto run = [&] {
      if (call == "debit") return c->Debit(money);
      if (call == "credit") return c->Credit(money);
      return c->Rollback({kOp, player, tx, "r"});
    };
    // Armed just before the call under test, so the setup debit of a rollback case has already
    // gone through. The delay is sent for every mode, but only "delay" is checked for its timing.
    Arm(k.call, k.mode, /*delay_ms=*/2500);
    const Clock::time_point start = Clock::now();
    CallResult r = run();
    EXPECT_FALSE(r.answered);
    EXPECT_FALSE(r.problem.empty());
    if (std::string(k.mode) == "delay") {
      // Given up at the timeout, long before the answer would come.
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
      EXPECT_NE(r.problem.find("no answer within 500 ms"), std::string::npos)
          << r.problem;
    }
    // Shows what the client could not know. For a debit, fail-before leaves 100 and fail-after
    // leaves 90, though both calls looked equally unclear.
    EXPECT_DOUBLE_EQ(BalanceOf(*c, player), k.committed ? after : before);
    // The repeat applies it once: the first result, or now the change.
    ExpectBalance(run(), after, "repeat");
    // With the fault used up, both repeats must give the same balance. A debit stays at 90 even
    // after three sends, not 80 or 70.
    ExpectBalance(run(), after, "second repeat");
    EXPECT_DOUBLE_EQ(BalanceOf(*c, player), after);
  }
}

TEST_F(WalletTest, ConcurrentDebitsOfOnePlayerAddUpExactly) {
  AddPlayer("p-busy", "tok-busy", "1000");
  // One client is shared by all four threads, so this also exercises concurrent calls on a single
  // Client.
  auto c = NewClient();
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop variable changes; the captured references stay valid until the
    // join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string tx =
            "busy-" + std::to_string(t) + "-" + std::to_string(i);
        // The id is built from thread and index, e.g. "busy-2-7", so no two debits count as
        // repeats of each other.
        CallResult r = c->Debit({kOp, "p-busy", tx, tx, 1.5, "EUR"});
        if (r.answered && r.reply.error.empty()) ++answered;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 * 25 = 100 debits of 1.5 take 150, so 1000 becomes 850. A lost update would leave more than
  // that even with every call answered.
  EXPECT_EQ(answered.load(), 100);
  EXPECT_DOUBLE_EQ(BalanceOf(*c, "p-busy"), 850);
}

TEST_F(WalletTest, AnotherSecretIsRefusedBothWays) {
  AddPlayer("p-secret", "tok-secret", "20");
  // Encoded once and reused, because the signature covers the exact bytes sent; encoding again for
  // signing could hide a difference.
  const std::string body = wallet::Encode(
      wallet::Call::kDebit, {kOp, "p-secret", "sec-1", "r", 5, "EUR"});
  struct Case {
    const char* what;
    e2e::Headers headers;
  } cases[] = {
      {"another secret", {{"X-Signature", wallet::Sign("not-it", body)}}},
      {"no signature", {}},
      {"upper-case hex",
       {{"X-Signature",
         [&] {
           // The right signature with only its letter case changed. It is refused as well, so a
           // client must send lower-case hex.
           std::string s = wallet::Sign(kSecret, body);
           for (char& ch : s) ch = static_cast<char>(std::toupper(ch));
           return s;
         }()}}},
  };
  for (const Case& k : cases) {
    // Copied so that the header can be added; the table rows are const here.
    e2e::Headers h = k.headers;
    h.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(e2e::HttpCall(port_, "POST", "/wallet/debit", h, body).status,
              401)
        << k.what;
  }
  // Signed right, it is taken; the answer is signed with the same secret.
  e2e::HttpReply ok =
      e2e::HttpCall(port_, "POST", "/wallet/debit",
                    {{"X-Signature", wallet::Sign(kSecret, body)}}, body);
  EXPECT_EQ(ok.status, 200);
  // 20 - 5 = 15, so none of the three refused requests with the same body took money.
  EXPECT_EQ(ok.body, R"({"balance":15})");
  // Signed over the bytes of the answer, so a client can check who wrote the balance before using
  // it.
  EXPECT_EQ(ok.Header("X-Signature"), wallet::Sign(kSecret, ok.body));
  // A malformed body is a signed bad request.
  const std::string bad = R"({"operator":"acme"})";
  e2e::HttpReply r400 =
      e2e::HttpCall(port_, "POST", "/wallet/debit",
                    {{"X-Signature", wallet::Sign(kSecret, bad)}}, bad);
  EXPECT_EQ(r400.status, 400);
  // Error answers are signed too, and the text names the first field that was missing.
  EXPECT_EQ(r400.body, R"({"error":"bad_request: missing \"player\""})");
  EXPECT_EQ(r400.Header("X-Signature"), wallet::Sign(kSecret, r400.body));

  auto other = NewClient("not-it");
  CallResult r = other->Debit({kOp, "p-secret", "sec-2", "r", 5, "EUR"});
  // A 401 is reported as unclear, not as a refusal by the wallet; the status only shows up in the
  // problem text.
  EXPECT_FALSE(r.answered);
  EXPECT_NE(r.problem.find("401"), std::string::npos) << r.problem;
  auto c = NewClient();
  // Still 15, so sec-2 from the client with the wrong secret was not applied.
  EXPECT_DOUBLE_EQ(BalanceOf(*c, "p-secret"), 15);
}

// Runs after the others of the suite: their refusals were logged, and no
// line holds the secret or a token.
TEST_F(WalletTest, LogsNameRefusalsButNeverTheSecretOrTokens) {
  AddPlayer("p-log", "tok-log-7d1e", "1");
  auto c = NewClient();
  ExpectError(c->Debit({kOp, "p-log", "log-1", "r", 2, "EUR"}),
              wallet::kInsufficientFunds, "refused");
  ExpectError(c->Authenticate({kOp, "tok-wrong-5c2a", "MOSVEK"}),
              wallet::kInvalidToken, "bad token");
  std::string log;
  // The log is written by another process, so a line may turn up shortly after the answer. 50
  // tries, 20 ms apart, allow about one second.
  for (int i = 0; i < 50; ++i) {
    log = wallet_->Log();
    if (log.find("invalid_token") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(log.find("debit operator=\"acme\" player=\"p-log\" tx=\"log-1\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused: insufficient_funds"), std::string::npos);
  EXPECT_NE(log.find("refused: invalid_token"), std::string::npos);
  // Tokens from earlier tests are included, since the log covers the whole suite: both accepted
  // tokens and one that was refused must be absent.
  for (const char* secret :
       {kSecret, "tok-log-7d1e", "tok-wrong-5c2a", "tok-flow", "tok-auth"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Runs last of the suite: it stops PostgreSQL. While the database is gone a
// call is unclear and changes nothing; once it is back, the wallet's
// serving threads connect again and the first calls are answered.
TEST_F(WalletTest, ADatabaseThatWentAwayFailsCallsUntilItIsBack) {
  AddPlayer("p-db", "tok-db", "10");
  auto c = NewClient();
  ExpectBalance(c->Debit({kOp, "p-db", "db-1", "r", 1, "EUR"}), 9, "before");
  pg_->Kill();
  CallResult down = c->Debit({kOp, "p-db", "db-2", "r", 1, "EUR"});
  EXPECT_FALSE(down.answered);
  // The wallet process itself is still running and answers with a 500, which the client reports as
  // unclear instead of as a refusal.
  EXPECT_NE(down.problem.find("HTTP status 500"), std::string::npos)
      << down.problem;
  ASSERT_TRUE(pg_->Restart());
  // More calls than serving threads, so that each thread's connection is
  // found broken once.
  for (int i = 0; i < 6; ++i) {
    // The suite starts the wallet with 3 threads. The balance is still 9, so db-2 did nothing
    // while the database was down.
    ExpectBalance(c->Balance({kOp, "p-db"}), 9, "balance after the restart");
  }
  // Sent with the same id as the failed call, and it now takes effect once: 9 - 1 = 8.
  ExpectBalance(c->Debit({kOp, "p-db", "db-2", "r", 1, "EUR"}), 8,
                "the unclear debit sent again");
  for (int i = 0; i < 6; ++i) {
    const std::string tx = "db-3-" + std::to_string(i);
    // Starts from 8, so the first credit gives 9 and the sixth gives 14.
    ExpectBalance(c->Credit({kOp, "p-db", tx, "r", 1, "EUR"}), 9 + i, "credit");
  }
}

// A peer that answers every request with the next canned reply, then
// closes the connection when told to.
class CannedPeer {
 public:
  struct Reply {
    int status;
    std::string signature;  // none when empty
    std::string body;
    // Closes the socket after this reply without announcing it in the headers.
    bool close_after = false;
  };
  // Port 0 lets the system choose a free port. The thread starts in the body, after the members
  // Serve uses have been initialised.
  explicit CannedPeer(std::vector<Reply> replies)
      : replies_(std::move(replies)),
        acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedPeer() {
    // Wakes a Serve still waiting for a connection.
    stop_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(ioc_);
    // Errors go into ec, so the destructor does not throw if the connection fails.
    wake.connect(acceptor_.local_endpoint(), ec);
    wake.close(ec);
    // Required before the members go away: Serve uses them, and destroying a thread that is still
    // joinable ends the program.
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_.load(); }
  int closed() const { return closed_.load(); }

 private:
  void Serve() {
    namespace http = boost::beast::http;
    // Counts across connections, so after a close the next connection continues with the following
    // reply. Connections are served one at a time.
    size_t next = 0;
    while (next < replies_.size() && !stop_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      ++connections_;
      // Lives as long as the connection, because a read may take in bytes of the next request that
      // the following read needs.
      boost::beast::flat_buffer buf;
      while (next < replies_.size()) {
        http::request<http::string_body> req;
        http::read(s, buf, req, ec);
        // Also the way out when the client closes the connection. No reply is used up, since next
        // moves only after a complete request.
        if (ec) break;
        const Reply& r = replies_[next++];
        // 11 is how Beast writes HTTP version 1.1.
        http::response<http::string_body> res{
            static_cast<http::status>(r.status), 11};
        if (!r.signature.empty()) res.set("X-Signature", r.signature);
        res.body() = r.body;
        // Set even when close_after is true, so the client can learn of the close only from the
        // socket.
        res.keep_alive(true);
        // Sets Content-Length from the body, so it has to come after the body is assigned.
        res.prepare_payload();
        http::write(s, res, ec);
        if (ec || r.close_after) break;
      }
      s.close(ec);
      // Raised only after the socket is closed, so a test that reads the new count knows the close
      // has been done.
      ++closed_;
    }
  }

  std::vector<Reply> replies_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Written by the serving thread and read by the test's thread, hence atomic.
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WalletClient, BadAnswersAreUnclear) {
  const std::string good = R"({"balance":7})";
  const std::string sig = wallet::Sign(kSecret, good);
  // Each row spoils one thing about an otherwise good answer. One added space breaks the
  // signature, because it covers the exact bytes; a valid signature does not rescue status 500;
  // and "{}" is signed correctly but holds no balance.
  struct Case {
    CannedPeer::Reply reply;
    const char* problem;
  } cases[] = {
      {{200, "", good}, "not signed"},
      {{200, wallet::Sign("other", good), good}, "signature does not match"},
      {{200, sig, good + " "}, "signature does not match"},
      {{500, sig, good}, "HTTP status 500"},
      {{200, wallet::Sign(kSecret, "{}"), "{}"}, "does not parse"},
      {{200, wallet::Sign(kSecret, "ok"), "ok"}, "does not parse"},
  };
  for (const Case& k : cases) {
    // A new peer with a single reply for each case, so no connection is carried over from one row
    // to the next.
    CannedPeer peer({k.reply});
    auto c = Client::Create(
        {"http://127.0.0.1:" + std::to_string(peer.port()) + "/w", kSecret,
         std::chrono::milliseconds(2000), nullptr});
    ASSERT_TRUE(c.ok());
    CallResult r = (*c)->Balance({kOp, "p"});
    EXPECT_FALSE(r.answered) << k.problem;
    EXPECT_NE(r.problem.find(k.problem), std::string::npos)
        << k.problem << " vs " << r.problem;
  }
}

TEST(WalletClient, ReusesConnectionsAndSkipsOnesThePeerClosed) {
  const std::string body = R"({"balance":7})";
  const std::string sig = wallet::Sign(kSecret, body);
  CannedPeer peer({{200, sig, body},
                   {200, sig, body, /*close_after=*/true},
                   {200, sig, body}});
  // Declared before the client, so the list and its mutex outlive the callback that refers to
  // them.
  std::vector<std::string> seen;
  std::mutex mu;
  auto c = Client::Create(
      // A host name: the resolving path.
      {"http://localhost:" + std::to_string(peer.port()), kSecret,
       std::chrono::milliseconds(2000),
       [&](wallet::Call call, std::string_view result, double seconds) {
         std::lock_guard<std::mutex> lock(mu);
         seen.push_back(std::string(wallet::CallName(call)) + " " +
                        std::string(result));
       }});
  ASSERT_TRUE(c.ok());
  // The first reply leaves the connection open and the second closes it, so both calls can share
  // one connection.
  for (int i = 0; i < 2; ++i) {
    CallResult r = (*c)->Balance({kOp, "p"});
    ASSERT_TRUE(r.answered) << r.problem;
  }
  EXPECT_EQ(peer.connections(), 1);  // kept alive
  // The peer has closed that connection since: the next call sees it and
  // goes on a new one instead of failing.
  for (int i = 0; i < 500 && peer.closed() == 0; ++i) {
    // Waits up to 500 * 10 ms = 5 s for the close. Calling earlier could reach the connection
    // before it is closed and test something else.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(peer.closed(), 1);
  CallResult r = (*c)->Balance({kOp, "p"});
  EXPECT_TRUE(r.answered) << r.problem;
  EXPECT_DOUBLE_EQ(r.reply.balance, 7);
  // One new connection for the third call, which brings the total from 1 to 2.
  EXPECT_EQ(peer.connections(), 2);
  // Three calls give three reports: moving to a new connection is not reported as a failed call.
  EXPECT_EQ(seen, (std::vector<std::string>{"balance ok", "balance ok",
                                            "balance ok"}));
}

TEST(WalletClient, CreateRefusesBadSettings) {
  struct Case {
    const char* url;
    const char* secret;
    const char* message;
  } cases[] = {
      {"https://wallet.example:443/w", "s", "https is not supported"},
      {"ftp://x:1", "s", "http://host:port"},
      {"http://127.0.0.1/w", "s", "must name a port"},
      {"http://127.0.0.1:0/w", "s", "1-65535"},
      {"http://127.0.0.1:65536", "s", "1-65535"},
      {"http://127.0.0.1:80x", "s", "1-65535"},
      {"http://:80/w", "s", "http://host:port"},
      {"http://127.0.0.1:80/w?x=1", "s", "query"},
      {"http://127.0.0.1:80/w", "", "secret is empty"},
  };
  for (const Case& k : cases) {
    auto c = Client::Create({k.url, k.secret, std::chrono::seconds(1), {}});
    // Fatal, because the status read on the next lines exists only when Create failed.
    ASSERT_FALSE(c.ok()) << k.url;
    EXPECT_EQ(c.status().code(), utils::StatusCode::kInvalidArgument);
    EXPECT_NE(c.status().message().find(k.message), std::string::npos)
        << k.url << ": " << c.status().message();
  }
  auto ok = Client::Create(
      {"http://[::1]:8090/wallet/", "s", std::chrono::seconds(1), {}});
  // The brackets keep the colons of an IPv6 address apart from the one before the port, so this
  // form must be accepted.
  ASSERT_TRUE(ok.ok()) << ok.status().message();
  // Url() gives back the setting as written, with its final slash.
  EXPECT_EQ((*ok)->Url(), "http://[::1]:8090/wallet/");
}

TEST(WalletClient, NoListenerIsUnclearAtOnce) {
  // Nothing in this test listens on the port, so the connection attempt itself has to fail.
  const uint16_t port = e2e::FreePort();
  auto c = Client::Create({"http://127.0.0.1:" + std::to_string(port), kSecret,
                           std::chrono::milliseconds(1000), nullptr});
  ASSERT_TRUE(c.ok());
  CallResult r = (*c)->Debit({kOp, "p", "t", "r", 1, "EUR"});
  EXPECT_FALSE(r.answered);
  // The text places the failure in the connecting step, yet the debit is still reported as
  // unclear, like any other call without an answer.
  EXPECT_NE(r.problem.find("connecting"), std::string::npos) << r.problem;
}

}  // namespace
