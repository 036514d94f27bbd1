// Operator play over the real thing: mosvek-wallet on a real PostgreSQL,
// the server on a real redis-server, players logged in by the operator's
// token. Through every fault the wallet can show at each call, and the
// server killed between a debit and its credit, every player's wallet ends
// at its start + the credits - the debits not rolled back, equal to what
// the rounds the player was told about won and cost: no win paid twice, no
// stake taken without a round.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/store/redis_nodes.h"
#include "tests/child_process.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/http_client.h"
#include "tests/postgres_fixture.h"
#include "tests/redis_fixture.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Player;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr char kSecret[] = "wallet-test-secret";
constexpr char kSecretEnv[] = "MOSVEK_TEST_WALLET_SECRET";

slot::SpinReq Bet(double bet) {
  slot::SpinReq r;
  r.set_bet(bet);
  return r;
}

auth2::AuthReq OperatorLogin(const std::string& op, const std::string& token) {
  auth2::AuthReq r;
  r.set_gametype("MOSVEK");
  r.set_ops(op);
  r.set_opstoken(token);
  return r;
}

class WalletE2E : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PostgresInstalled()) GTEST_SKIP() << e2e::kNoPostgres;
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    pg_ = e2e::PostgresServer::Start();
    ASSERT_NE(pg_, nullptr);
    redis_ = e2e::RedisServer::Start({"--appendonly", "yes"});
    ASSERT_NE(redis_, nullptr);
    ::setenv(kSecretEnv, kSecret, 1);
    walletPort_ = e2e::FreePort();
    wallet_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{MOSVEK_WALLET_BIN, "--listen",
                                 "127.0.0.1:" + std::to_string(walletPort_),
                                 "--postgres", pg_->ConnInfo(), "--secret-env",
                                 kSecretEnv, "--faults"},
        tree_.root() + "/wallet.log");
    for (int i = 0; i < 200; ++i) {
      if (e2e::HttpCall(walletPort_, "GET", "/healthz").status == 200) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(e2e::HttpCall(walletPort_, "GET", "/healthz").status, 200)
        << wallet_->Log();
  }

  void AddPlayer(const std::string& op, const std::string& player,
                 const std::string& token, double balance) {
    e2e::ChildProcess add(
        {MOSVEK_WALLET_BIN, "--postgres", pg_->ConnInfo(), "--add-player", op,
         player, token, std::to_string(balance)},
        tree_.root() + "/add.log");
    ASSERT_EQ(add.Wait(std::chrono::seconds(30)), 0) << add.Log();
  }

  // Starts (or starts again) the server on the shared Redis; the shipped
  // maths unless `paying` (every spin costs 1 and wins 2).
  void StartServer(bool paying, const std::string& secret = kSecret,
                   const std::string& walletExtra = {}) {
    if (paying) {
      game_maths::WriteFiles(game_maths::Paying(), tree_.game_dir());
    } else {
      ASSERT_GT(tree_.CopyShippedGameConfig(), 0);
    }
    server_ = e2e::ServerProcess::Start(tree_, [&](uint16_t port) {
      admin_ = e2e::FreePort();
      return e2e::DefaultServerYaml(port, "    SessionStore: " + redis_->Url() +
                                              "\n    AdminListen: 127.0.0.1:" +
                                              std::to_string(admin_) + "\n") +
             "  Wallet:\n"
             "    URL: http://127.0.0.1:" +
             std::to_string(walletPort_) +
             "/wallet\n"
             "    Secret: " +
             secret +
             "\n"
             "    Timeout: 500\n"
             "    Operators: [acme, beta]\n" +
             walletExtra;
    });
    ASSERT_NE(server_, nullptr);
  }

  // Arms the wallet's next `count` calls of `call` with `mode`.
  void Fault(const std::string& call, const std::string& mode, int count = 1,
             int delay_ms = 0) {
    const std::string body = "{\"call\":\"" + call + "\",\"mode\":\"" + mode +
                             "\",\"count\":" + std::to_string(count) +
                             ",\"delay_ms\":" + std::to_string(delay_ms) + "}";
    ASSERT_EQ(e2e::HttpCall(walletPort_, "POST", "/_faults", {}, body).status,
              200);
  }

  double Balance(const std::string& op, const std::string& player) const {
    auto rows = pg_->Query(
        "SELECT balance FROM players WHERE operator = $1 AND player = $2",
        {op, player});
    return rows.empty() ? -1 : std::stod(rows[0][0]);
  }
  // start + the credits - the debits not rolled back, from the wallet's
  // transactions.
  double Ledger(const std::string& op, const std::string& player,
                double start) const {
    auto rows = pg_->Query(
        "SELECT coalesce(sum(CASE WHEN kind = 'credit' THEN amount "
        "WHEN kind = 'debit' AND NOT rolled_back THEN -amount ELSE 0 END), 0) "
        "FROM transactions WHERE operator = $1 AND player = $2 AND "
        "error IS NULL",
        {op, player});
    return start + std::stod(rows.at(0).at(0));
  }
  // Waits until the wallet has committed a transaction of `kind` it had not
  // before (it holds the answer back after committing).
  bool Committed(const std::string& kind) {
    const auto count = [&] {
      return pg_
          ->Query("SELECT count(*) FROM transactions WHERE kind = $1", {kind})
          .at(0)
          .at(0);
    };
    const std::string before = committedSeen_[kind];
    for (int i = 0; i < 400; ++i) {
      const std::string now = count();
      if (now != before && now != "0") {
        committedSeen_[kind] = now;
        return true;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  std::map<std::string, std::string> committedSeen_;

  // Waits until the server owes the wallet nothing.
  bool Settled(milliseconds limit = milliseconds(20000)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Each shard's index of owing sessions, and the one of before the
      // shards.
      bool owed = redis_->Command({"ZCARD", "mosvek:wallet:due"}) != "0";
      for (int shard = 0; shard < store::kShards && !owed; ++shard) {
        owed = redis_->Command({"ZCARD", store::WalletDueKey(shard)}) != "0";
      }
      if (!owed) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  e2e::ServerTree tree_;
  std::unique_ptr<e2e::PostgresServer> pg_;
  std::unique_ptr<e2e::RedisServer> redis_;
  uint16_t walletPort_ = 0, admin_ = 0;
  std::unique_ptr<e2e::ChildProcess> wallet_;
  std::unique_ptr<e2e::ServerProcess> server_;
};

TEST_F(WalletE2E, APlayerPlaysBaseSpinsAPurchaseAndASeriesOnTheWallet) {
  AddPlayer("acme", "42", "tok-acme-42", 1000);
  AddPlayer("beta", "42", "tok-beta-42", 50);
  StartServer(/*paying=*/false);

  Player p(server_->port(), OperatorLogin("acme", "tok-acme-42"));
  ASSERT_EQ(p.err(), "");
  EXPECT_EQ(p.uid(), "acme:42");
  EXPECT_EQ(p.GetInfo().balance(), 1000);
  // Another operator's player 42 is another player.
  Player other(server_->port(), OperatorLogin("beta", "tok-beta-42"));
  EXPECT_EQ(other.uid(), "beta:42");
  EXPECT_EQ(other.GetInfo().balance(), 50);
  // Refused: an operator not accepted, a token the wallet does not know.
  EXPECT_EQ(
      Player(server_->port(), OperatorLogin("gamma", "tok-acme-42")).err(),
      "server.wallet.operator");
  EXPECT_EQ(Player(server_->port(), OperatorLogin("acme", "nope")).err(),
            "server.wallet.token");

  // The shipped maths on the server's own draws: a base spin may win a
  // series, which waits for its mode. It is chosen and played out (free
  // spins debit nothing) before the next paid request.
  auto playOutWonSeries = [&] {
    if (!p.Select(1).err().empty()) return;  // none was won
    for (slot::SpinRet r = p.Spin(1); r.err().empty() && r.free() > 0;
         r = p.Spin(1)) {
      EXPECT_DOUBLE_EQ(r.balance(), Balance("acme", "42"));
    }
  };
  // Every reply's balance is the wallet's, once the round's credit is in.
  int paid = 0;
  for (int i = 0; i < 5; ++i) {
    slot::SpinRet r = p.Spin(1);
    ASSERT_EQ(r.err(), "");
    ++paid;
    EXPECT_DOUBLE_EQ(r.balance(), Balance("acme", "42")) << i;
    playOutWonSeries();
  }
  slot::BuyFreeReq buy;
  buy.set_bet(1);
  buy.set_count(1);
  buy.set_buybonus(100);
  ASSERT_EQ(p.Call<slot::BuyFreeRet>("/mosvek/slot/buyFree", buy, p.headers())
                .count(),
            1);
  const double beforeTrigger = Balance("acme", "42");
  slot::SpinRet trigger = p.Spin(1);
  ASSERT_EQ(trigger.err(), "");
  ++paid;
  EXPECT_DOUBLE_EQ(trigger.balance(), Balance("acme", "42"));
  // The bought trigger's stake is 100 x its bet.
  EXPECT_EQ(pg_->Query("SELECT amount::float8 FROM transactions WHERE kind = "
                       "'debit' AND round = $1",
                       {trigger.roundid()}),
            (std::vector<std::vector<std::string>>{{"100"}}));
  EXPECT_LE(Balance("acme", "42"), beforeTrigger - 100 + 100000);
  slot::PlayerSelectRet chosen = p.Select(2);
  ASSERT_EQ(chosen.err(), "") << "the bought trigger awaits its mode";
  int free = 0;
  for (slot::SpinRet r = p.Spin(1); r.err().empty(); r = p.Spin(1)) {
    EXPECT_DOUBLE_EQ(r.balance(), Balance("acme", "42"));
    if (r.free() == 0 && free > 0) break;
    ++free;
  }
  EXPECT_GT(free, 0);
  ASSERT_TRUE(Settled());
  EXPECT_NEAR(Balance("acme", "42"), Ledger("acme", "42", 1000), 1e-9);
  // One debit per paid round and none for free spins; one credit per round.
  EXPECT_EQ(pg_->Query("SELECT count(*) FROM transactions WHERE kind = "
                       "'debit' AND player = '42' AND operator = 'acme'"),
            (std::vector<std::vector<std::string>>{{std::to_string(paid)}}));
  // The operator sees each round's transactions, settled.
  e2e::HttpReply rounds =
      e2e::HttpCall(admin_, "GET", "/rounds?gt=MOSVEK&uid=acme:42&limit=1");
  EXPECT_NE(rounds.body.find("\"kind\":\"credit\""), std::string::npos)
      << rounds.body;
  EXPECT_EQ(rounds.body.find("\"state\":\"pending\""), std::string::npos)
      << rounds.body;
  // The other operator's player was never charged.
  EXPECT_EQ(Balance("beta", "42"), 50);
}

// Every fault at every call: the spin is either played (its debit and its
// credit each taken once) or answered "server.wallet" with its debit
// rolled back; the wallet ends where the rounds say.
TEST_F(WalletE2E, EveryFaultAtEveryCallEndsWithTheWalletEqualToTheRounds) {
  AddPlayer("acme", "7", "tok-7", 100);
  StartServer(/*paying=*/true);
  Player p(server_->port(), OperatorLogin("acme", "tok-7"));
  ASSERT_EQ(p.err(), "");
  struct Case {
    const char* call;
    const char* mode;
    int delay_ms;
    const char* then;  // a second fault, on the rollback the first causes
  };
  const Case cases[] = {
      {"debit", "fail-before", 0, nullptr},
      {"debit", "fail-after", 0, nullptr},
      {"debit", "drop-after", 0, nullptr},
      {"debit", "delay", 800, nullptr},  // past the 500 ms timeout
      {"credit", "fail-before", 0, nullptr},
      {"credit", "fail-after", 0, nullptr},
      {"credit", "drop-after", 0, nullptr},
      {"credit", "delay", 800, nullptr},
      {"debit", "fail-after", 0, "fail-before"},
      {"debit", "drop-after", 0, "fail-after"},
      {"debit", "fail-after", 0, "drop-after"},
  };
  double won = 0;  // what the played rounds won minus what they cost
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.mode +
                 (c.then ? std::string(", rollback ") + c.then : ""));
    Fault(c.call, c.mode, 1, c.delay_ms);
    if (c.then != nullptr) Fault("rollback", c.then);
    slot::SpinRet r = p.Spin(1);
    if (r.err().empty()) {
      won += 2 - 1;
    } else {
      EXPECT_EQ(r.err(), "server.wallet");
      EXPECT_EQ(std::string(c.call), "debit");
    }
    ASSERT_TRUE(Settled()) << "still owed after the faults";
    EXPECT_NEAR(Balance("acme", "7"), 100 + won, 1e-9);
    EXPECT_NEAR(Balance("acme", "7"), Ledger("acme", "7", 100), 1e-9);
    ASSERT_EQ(e2e::HttpCall(walletPort_, "DELETE", "/_faults").status, 200);
  }
  // A refusal takes nothing and plays nothing.
  AddPlayer("acme", "8", "tok-8", 0.5);
  Player poor(server_->port(), OperatorLogin("acme", "tok-8"));
  EXPECT_EQ(poor.Spin(1).err(), "server.bz");
  EXPECT_EQ(Balance("acme", "8"), 0.5);
}

// The server killed while its debit is at the wallet (the round never
// settles: rolled back after the restart), and while its credit is (the
// credit is sent again after the restart and paid once).
TEST_F(WalletE2E, AServerKilledBetweenDebitAndCreditLosesNothing) {
  AddPlayer("acme", "9", "tok-9", 100);
  StartServer(/*paying=*/true);
  Player p(server_->port(), OperatorLogin("acme", "tok-9"));
  ASSERT_EQ(p.err(), "");

  // Killed while the wallet holds the debit's answer back (less than the
  // server's 500 ms timeout: the server is still waiting for it).
  Fault("debit", "delay", 1, 450);
  // The reply never comes: the connection dies with the server.
  auto spinUnanswered = [&] {
    e2e::HttpCall(server_->port(), "POST", "/mosvek/slot/spin", p.headers(),
                  Bet(1).SerializeAsString());
  };
  std::thread spin(spinUnanswered);
  ASSERT_TRUE(Committed("debit"));
  server_->Kill();
  spin.join();
  EXPECT_EQ(Balance("acme", "9"), 99) << "the debit is in";
  StartServer(/*paying=*/true);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Balance("acme", "9"), 100) << "the stake without a round is back";

  // Killed while the wallet holds the credit's answer back.
  Fault("credit", "delay", 1, 450);
  std::thread spin2(spinUnanswered);
  ASSERT_TRUE(Committed("credit"));
  server_->Kill();
  spin2.join();
  StartServer(/*paying=*/true);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Balance("acme", "9"), 101) << "the round's win is paid once";
  EXPECT_NEAR(Balance("acme", "9"), Ledger("acme", "9", 100), 1e-9);
}

// A purchase made while a spin's stake is at the wallet turns that spin
// into a bought trigger of another price: the stake goes back and the spin
// is not played.
TEST_F(WalletE2E, ASpinChangedWhileItsStakeIsAtTheWalletIsNotPlayed) {
  AddPlayer("acme", "3", "tok-3", 1000);
  StartServer(/*paying=*/true);
  Player p(server_->port(), OperatorLogin("acme", "tok-3"));
  ASSERT_EQ(p.err(), "");
  Fault("debit", "delay", 1, 400);
  slot::SpinRet spun;
  std::thread spin([&] { spun = Player(server_->port(), p).Spin(1); });
  ASSERT_TRUE(Committed("debit"));
  slot::BuyFreeReq buy;
  buy.set_bet(1);
  buy.set_count(1);
  buy.set_buybonus(100);
  EXPECT_EQ(p.Call<slot::BuyFreeRet>("/mosvek/slot/buyFree", buy, p.headers())
                .count(),
            1);
  spin.join();
  EXPECT_EQ(spun.err(), "server.wallet.busy");
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Balance("acme", "3"), 1000);
  // The purchase is played by the next spin, at its own price.
  slot::SpinRet bought = p.Spin(1);
  ASSERT_EQ(bought.err(), "");
  EXPECT_EQ(Balance("acme", "3"), bought.balance());
  EXPECT_EQ(pg_->Query("SELECT amount::float8 FROM transactions WHERE kind = "
                       "'debit' AND round = $1",
                       {bought.roundid()}),
            (std::vector<std::vector<std::string>>{{"100"}}));
}

// A server whose secret is not the wallet's: its calls are refused (the
// wallet checks every signature), so no player logs in; nor does a guest
// where only operators' players play.
TEST_F(WalletE2E, ASignatureMadeWithAnotherSecretIsRefused) {
  AddPlayer("acme", "5", "tok-5", 100);
  StartServer(/*paying=*/true, "not-the-secret", "    GuestsAllowed: false\n");
  auth2::AuthReq guest;
  guest.set_gametype("MOSVEK");
  EXPECT_EQ(Player(server_->port(), guest).err(), "server.guests");
  EXPECT_EQ(Player(server_->port(), OperatorLogin("acme", "tok-5")).err(),
            "server.wallet");
  e2e::HttpReply ready = e2e::HttpCall(admin_, "GET", "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_NE(ready.body.find("wallet"), std::string::npos) << ready.body;
}

}  // namespace
