// Rounds over the real thing: server instances sharing a real redis-server,
// mosvek-archiver moving their rounds into a real PostgreSQL, and
// mosvek-replay playing the archive again. A keyed request is played once
// whichever instance and however many times it arrives; a reply lost on the
// way is fetched again with its key; and through crashes of the archiver,
// PostgreSQL and Redis every round a player was told about is archived
// exactly once and replays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/store/redis_nodes.h"
#include "tests/child_process.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/postgres_fixture.h"
#include "tests/redis_fixture.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Player;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// One instance with its own tree, sharing `redisUrl`; the shipped maths
// unless `paying` (every spin costs 1 and wins 2).
struct Instance {
  e2e::ServerTree tree;
  std::unique_ptr<e2e::ServerProcess> server;
  uint16_t admin = 0;

  bool Start(const std::string& redisUrl, bool paying,
             const std::string& extra = {}) {
    if (paying) {
      game_maths::WriteFiles(game_maths::Paying(), tree.game_dir());
    } else {
      for (const char* f : {"gameConf.json", "oddConf.json", "rtp_100.json",
                            "rtp_sample_buyfree.json"}) {
        fs::copy_file(fs::path(MOSVEK_SOURCE_DIR) / "config/mosvek" / f,
                      fs::path(tree.game_dir()) / f,
                      fs::copy_options::overwrite_existing);
      }
    }
    server = e2e::ServerProcess::Start(tree, [&](uint16_t port) {
      admin = e2e::FreePort();
      return e2e::DefaultServerYaml(port, "    SessionStore: " + redisUrl +
                                              "\n    SessionStoreTimeout: 200\n"
                                              "    AdminListen: 127.0.0.1:" +
                                              std::to_string(admin) + "\n" +
                                              extra);
    });
    return server != nullptr;
  }
  uint16_t port() const { return server->port(); }
};

e2e::Headers Keyed(const Player& p, const std::string& key) {
  e2e::Headers h = p.headers();
  h.emplace_back("Idempotency-Key", key);
  return h;
}

slot::SpinReq Bet(double bet) {
  slot::SpinReq r;
  r.set_bet(bet);
  return r;
}

class RoundsE2E : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    redis_ = e2e::RedisServer::Start(
        {"--appendonly", "yes", "--appendfsync", "always"});
    ASSERT_NE(redis_, nullptr);
  }
  void StartInstances(bool paying) {
    ASSERT_TRUE(a_.Start(redis_->Url(), paying));
    ASSERT_TRUE(b_.Start(redis_->Url(), paying));
  }

  // Entries in the rounds streams of every shard, as text.
  std::string StreamLength() const {
    int64_t n = 0;
    for (const std::string& key : store::RoundStreamKeys()) {
      n += std::stoll(redis_->Command({"XLEN", key}));
    }
    return std::to_string(n);
  }

  std::unique_ptr<e2e::RedisServer> redis_;
  Instance a_, b_;
};

TEST_F(RoundsE2E, AKeyedSpinSentFiveTimesAtOnceToTwoInstancesIsChargedOnce) {
  StartInstances(/*paying=*/true);
  Player p(a_.port());
  std::vector<std::string> replies(5);
  std::vector<std::thread> copies;
  for (size_t i = 0; i < replies.size(); ++i) {
    copies.emplace_back([&, i] {
      Player same(i % 2 ? a_.port() : b_.port(), p);
      for (;;) {  // "busy": the other copy holds the session; send again
        slot::SpinRet r = same.Call<slot::SpinRet>("/mosvek/slot/spin", Bet(1),
                                                   Keyed(p, "once"));
        if (r.err() != "server.idem.busy") {
          replies[i] = r.SerializeAsString();
          return;
        }
      }
    });
  }
  for (auto& t : copies) t.join();
  slot::SpinRet first;
  ASSERT_TRUE(first.ParseFromString(replies[0]));
  EXPECT_EQ(first.err(), "");
  for (const std::string& r : replies) EXPECT_EQ(r, replies[0]);
  EXPECT_EQ(first.balance(), 100001);
  EXPECT_EQ(Player(b_.port(), p).GetInfo().balance(), 100001);
  // One round, in the archive stream and in recall on either instance.
  EXPECT_EQ(StreamLength(), "1");
  slot::HistoryRet h =
      Player(b_.port(), p)
          .Call<slot::HistoryRet>("/mosvek/slot/history", slot::HistoryReq(),
                                  p.headers());
  ASSERT_EQ(h.round_size(), 1);
  EXPECT_EQ(h.round(0).roundid(), first.roundid());
  EXPECT_EQ(h.round(0).spinlist(), first.spinlist());
  // The key with another request changes nothing.
  EXPECT_EQ(
      Player(a_.port(), p)
          .Call<slot::SpinRet>("/mosvek/slot/spin", Bet(2), Keyed(p, "once"))
          .err(),
      "server.idem");
  EXPECT_EQ(Player(a_.port(), p).GetInfo().balance(), 100001);
}

TEST_F(RoundsE2E, ASpinSentAgainAfterItsReplyWasLostChargesNothing) {
  StartInstances(/*paying=*/true);
  Player p(a_.port());
  // The request goes out whole and the connection closes before the reply.
  const std::string body = Bet(1).SerializeAsString();
  std::string request = "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\n";
  for (const auto& [name, value] : Keyed(p, "lost-1")) {
    request += name + ": " + value + "\r\n";
  }
  request +=
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(a_.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  // Played once the server read it; the player never saw the reply.
  for (int i = 0; i < 100 && StreamLength() != "1"; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_EQ(StreamLength(), "1");

  // Sent again with its key, to the other instance: the first reply.
  slot::SpinRet again =
      Player(b_.port(), p)
          .Call<slot::SpinRet>("/mosvek/slot/spin", Bet(1), Keyed(p, "lost-1"));
  EXPECT_EQ(again.err(), "");
  EXPECT_EQ(again.balance(), 100001);
  EXPECT_EQ(Player(a_.port(), p).GetInfo().balance(), 100001);
  EXPECT_EQ(StreamLength(), "1");
}

// A spin whose commit Redis neither confirmed nor denied (frozen past the
// commit timeout and the read-back) is answered "server.store.unknown";
// sent again with its key once Redis is back, it is settled exactly once.
TEST_F(RoundsE2E, ASpinOfUnknownOutcomeSentAgainWithItsKeyIsSettledOnce) {
  ASSERT_TRUE(a_.Start(redis_->Url(), /*paying=*/true,
                       "    SessionStoreCommitTimeout: 300\n"));
  Player p(a_.port());
  ASSERT_EQ(p.Spin(1).balance(), 100001);
  redis_->Pause();
  const slot::SpinRet unknown =
      p.Call<slot::SpinRet>("/mosvek/slot/spin", Bet(1), Keyed(p, "u-1"));
  redis_->Resume();
  EXPECT_EQ(unknown.err(), "server.store.unknown");
  slot::SpinRet settled;
  for (int i = 0; i < 50; ++i) {
    settled =
        p.Call<slot::SpinRet>("/mosvek/slot/spin", Bet(1), Keyed(p, "u-1"));
    if (settled.err() != "server.store") break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(settled.err(), "");
  EXPECT_EQ(settled.balance(), 100002);
  EXPECT_EQ(p.GetInfo().balance(), 100002);
  EXPECT_EQ(StreamLength(), "2");
}

// Several players spin on the shipped model while the archiver, then
// PostgreSQL, then Redis are killed and started again. Every request is
// sent again with its key until it is answered, so the players know every
// round they played: the archive holds each once, and each replays.
TEST_F(RoundsE2E, TheArchiveHoldsEveryRoundOnceThroughCrashesAndEachReplays) {
  if (!e2e::PostgresInstalled()) GTEST_SKIP() << e2e::kNoPostgres;
  auto pg = e2e::PostgresServer::Start();
  ASSERT_NE(pg, nullptr);
  StartInstances(/*paying=*/false);
  const fs::path dir = fs::path(a_.tree.root());
  const std::vector<std::string> archiverArgs = {
      MOSVEK_ARCHIVER_BIN, "--redis",      redis_->Url(), "--postgres",
      pg->ConnInfo(),      "--timeout-ms", "1000"};
  auto archiver = std::make_unique<e2e::ChildProcess>(
      archiverArgs, (dir / "archiver.log").string());

  constexpr int kPlayers = 4;
  std::mutex mu;
  std::set<std::string> played;
  std::atomic<int> resent{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> players;
  for (int t = 0; t < kPlayers; ++t) {
    players.emplace_back([&, t] {
      Player me(t % 2 ? a_.port() : b_.port());
      for (int i = 0; !stop; ++i) {
        const std::string key =
            "p" + std::to_string(t) + "-" + std::to_string(i);
        for (;;) {  // until this spin is answered
          const slot::SpinRet r = me.Call<slot::SpinRet>(
              "/mosvek/slot/spin", Bet(1), Keyed(me, key));
          if (r.err().empty()) {
            std::lock_guard<std::mutex> lock(mu);
            played.insert(r.roundid());
            break;
          }
          if (r.err() == "server.series") {
            slot::PlayerSelectReq pick;
            pick.set_select(1 + i % 2);
            me.Call<slot::PlayerSelectRet>("/mosvek/slot/playerSelect", pick,
                                           Keyed(me, key + "-mode"));
            continue;
          }
          ASSERT_TRUE(r.err() == "server.store" ||
                      r.err() == "server.store.unknown" ||
                      r.err() == "server.idem.busy")
              << r.err();
          ++resent;
          std::this_thread::sleep_for(milliseconds(20));
        }
      }
    });
  }
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return played.size();
  };
  // Each crash lands while the players are spinning: some rounds are
  // played between every two steps.
  auto playOn = [&] {
    const size_t before = count();
    std::this_thread::sleep_for(milliseconds(300));
    while (count() < before + 20) std::this_thread::sleep_for(milliseconds(10));
  };
  playOn();
  archiver->Kill();
  playOn();
  archiver = std::make_unique<e2e::ChildProcess>(
      archiverArgs, (dir / "archiver.log").string());
  playOn();
  pg->Kill();
  playOn();
  ASSERT_TRUE(pg->Restart());
  playOn();
  redis_->Kill();
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(redis_->Restart());
  playOn();
  stop = true;
  for (auto& t : players) t.join();
  EXPECT_GT(resent, 0);  // the players did meet the Redis outage

  // The archiver drains what is left and ends.
  archiver->Kill();
  std::vector<std::string> drain = archiverArgs;
  drain.push_back("--exit-when-idle");
  e2e::ChildProcess last(drain, (dir / "archiver.log").string());
  ASSERT_EQ(last.Wait(milliseconds(60000)), 0) << last.Log();
  const auto rows = pg->Query("SELECT round_id FROM rounds");
  std::set<std::string> archived;
  for (const auto& row : rows) archived.insert(row[0]);
  EXPECT_EQ(rows.size(), played.size());  // the primary key: none twice
  EXPECT_EQ(archived, played);
  EXPECT_EQ(StreamLength(), "0");
  std::cout << "rounds played: " << played.size()
            << ", requests sent again: " << resent << "\n";

  e2e::ChildProcess replay({MOSVEK_REPLAY_BIN, "--maths", a_.tree.game_dir(),
                            "--postgres", pg->ConnInfo(), "--all"},
                           (dir / "replay.log").string());
  ASSERT_EQ(replay.Wait(milliseconds(120000)), 0) << replay.Log();
  EXPECT_NE(
      replay.Log().find(std::to_string(played.size()) + " round(s) replayed, " +
                        std::to_string(played.size()) + " reproduced"),
      std::string::npos)
      << replay.Log().substr(
             replay.Log().size() > 2000 ? replay.Log().size() - 2000 : 0);
}

}  // namespace
