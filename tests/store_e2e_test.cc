// Several real server instances sharing their players through a real
// redis-server (and a real nginx in front of them): sessions survive
// restarts and crashes of the instances, settlements are neither lost nor
// doubled whichever instance a request reaches, and an outage of Redis
// changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/redis_fixture.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Player;
namespace fs = std::filesystem;

// One instance of the server with its own tree, sharing `redisUrl`.
struct Instance {
  e2e::ServerTree tree;
  std::unique_ptr<e2e::ServerProcess> server;

  bool Start(const std::string& redisUrl, const std::string& extra = {}) {
    game_maths::WriteFiles(game_maths::Paying(), tree.game_dir());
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
  uint16_t admin = 0;
  uint16_t port() const { return server->port(); }
};

class StoreE2E : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
    redis_ = e2e::RedisServer::Start(
        {"--appendonly", "yes", "--appendfsync", "always"});
    ASSERT_NE(redis_, nullptr);
    ASSERT_TRUE(a_.Start(redis_->Url()));
    ASSERT_TRUE(b_.Start(redis_->Url()));
  }

  std::unique_ptr<e2e::RedisServer> redis_;
  Instance a_, b_;
};

TEST_F(StoreE2E, OnePlayerSpinningOnTwoInstancesSettlesEverySpinOnce) {
  Player owner(a_.port());
  EXPECT_EQ(owner.uid(), "100001");
  Player other(b_.port());
  EXPECT_EQ(other.uid(), "100002");  // ids come from one counter

  constexpr int kThreads = 8, kSpins = 40;
  std::atomic<int> retried{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Player same(t % 2 ? a_.port() : b_.port(), owner);
      for (int i = 0; i < kSpins; ++i) {
        // Each spin costs 1 and wins 2. A spin refused because the other
        // instance kept winning the race changed nothing: send it again.
        for (;;) {
          slot::SpinRet r = same.Spin(1);
          if (r.err().empty()) break;
          ASSERT_EQ(r.err(), "server.store");
          ++retried;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double want = 100000 + kThreads * kSpins;
  EXPECT_EQ(Player(a_.port(), owner).GetInfo().balance(), want);
  EXPECT_EQ(Player(b_.port(), owner).GetInfo().balance(), want);
  std::cout << "spins sent again after a lost race: " << retried << "\n";
}

TEST_F(StoreE2E, BothInstancesKilledMidSeriesContinueWhereTheyWere) {
  Player p(a_.port());
  ASSERT_EQ(p.Buy(1, 1).count(), 1);
  ASSERT_EQ(p.Spin(1).err(), "");  // the bought trigger: charged 100
  Player onB(b_.port(), p);
  ASSERT_EQ(onB.Select(1).err(), "");  // 3 sticky free spins
  slot::SpinRet first = onB.Spin(1);
  ASSERT_EQ(first.err(), "");
  EXPECT_EQ(first.free(), 2);
  EXPECT_EQ(first.balance(), 100000 - 100 + 2);

  a_.server->Kill();
  b_.server->Kill();
  ASSERT_TRUE(a_.Start(redis_->Url()));
  ASSERT_TRUE(b_.Start(redis_->Url()));

  Player again(b_.port(), p);
  slot::GetInfoRet info = again.GetInfo();
  EXPECT_EQ(info.freespcount(), 2);
  EXPECT_EQ(info.balance(), 100000 - 100 + 2);
  EXPECT_EQ(again.Spin(7).free(), 1);  // free spins stay at the series' bet
  Player back(a_.port(), p);
  slot::SpinRet last = back.Spin(1);
  EXPECT_EQ(last.free(), 0);
  EXPECT_EQ(last.balance(), 100000 - 100 + 6);
  EXPECT_EQ(Player(a_.port()).uid(), "100002");  // the counter survived too
}

TEST_F(StoreE2E, RedisOutageRefusesPlayAndChangesNothing) {
  Player p(a_.port());
  ASSERT_EQ(p.Spin(1).balance(), 100001);
  // Other players keep the instance's connections busy through the outage,
  // so that Redis coming back meets connections made before it went.
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      Player other(a_.port());
      while (!stop) other.Spin(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  redis_->Kill();

  slot::SpinRet refused = p.Spin(1);
  EXPECT_EQ(refused.err(), "server.store");
  EXPECT_EQ(refused.balance(), 0);
  EXPECT_EQ(p.Select(1).err(), "server.store");
  EXPECT_EQ(p.Buy(1, 1).err(), "server.store");
  EXPECT_EQ(p.GetInfo().ByteSizeLong(), 0u);
  EXPECT_EQ(p.GetFreeInfo().ByteSizeLong(), 0u);
  // A login while the store is away answers the empty reply.
  e2e::HttpReply login = a_.server->Post("/auth/auth", {}, "");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, "");

  ASSERT_TRUE(redis_->Restart());
  slot::SpinRet back;
  for (int i = 0; i < 50; ++i) {  // reconnects within a few seconds
    back = p.Spin(1);
    if (back.err().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(back.err(), "");
  EXPECT_EQ(back.balance(), 100002);  // the refused spins cost nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& t : load) t.join();
  // Calls without an error field count their store failures too.
  const e2e::HttpReply m = e2e::HttpCall(a_.admin, "GET", "/metrics");
  for (const char* route : {"/mosvek/slot/getInfo", "/mosvek/slot/getFreeInfo",
                            "/auth/auth", "/mosvek/slot/spin"}) {
    EXPECT_NE(m.body.find("mosvek_requests_total{route=\"" +
                          std::string(route) + "\",result=\"server.store\"}"),
              std::string::npos)
        << route << "\n"
        << m.body;
  }
  // One line when the outage started, one when it ended.
  const std::string out = a_.server->Stdout();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t i = out.find(needle); i != std::string::npos;
         i = out.find(needle, i + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("session store unreachable"), 1u) << out;
  EXPECT_EQ(count("session store reachable again"), 1u) << out;
}

TEST(StoreSetting, MalformedAddressStopsTheStart) {
  e2e::ServerTree tree;
  game_maths::WriteFiles(game_maths::Paying(), tree.game_dir());
  tree.WriteFile("conf/server.yml",
                 e2e::DefaultServerYaml(1, "    SessionStore: redis//h:1\n"));
  e2e::ExitResult r = e2e::RunToExit(tree, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("session store address must start with redis://"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("启动"), std::string::npos) << "a start line was logged";
}

TEST(SessionBound, AFullRegistryRefusesLoginsAndKeepsItsPlayers) {
  e2e::ServerTree tree;
  game_maths::WriteFiles(game_maths::Paying(), tree.game_dir());
  auto server = e2e::ServerProcess::Start(tree, [](uint16_t port) {
    return e2e::DefaultServerYaml(port, "    MaxSessions: 3\n");
  });
  ASSERT_NE(server, nullptr);
  std::vector<std::unique_ptr<Player>> in;
  for (int i = 0; i < 3; ++i)
    in.push_back(std::make_unique<Player>(server->port()));
  for (int i = 0; i < 5; ++i) {
    e2e::HttpReply r = server->Post("/auth/auth", {}, "");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Retry-After"), "1");
  }
  for (auto& p : in) EXPECT_EQ(p->Spin(1).balance(), 100001);
  EXPECT_TRUE(server->WaitForOutput(
      "guest login refused, the session registry is full"));
}

// nginx in front of the two instances, configured by the shipped example.
class NginxFront {
 public:
  NginxFront(uint16_t port, const std::vector<uint16_t>& instances)
      : port_(port) {
    dir_ = (fs::temp_directory_path() /
            ("mosvek_nginx_" + std::to_string(::getpid()) + "_" +
             std::to_string(port)))
               .string();
    fs::create_directories(dir_ + "/logs");
    fs::create_directories(dir_ + "/tmp");
    std::ifstream in(std::string(MOSVEK_SOURCE_DIR) + "/deploy/nginx.conf");
    std::stringstream conf;
    conf << in.rdbuf();
    std::string text = std::regex_replace(
        conf.str(), std::regex("listen 127\\.0\\.0\\.1:8080;"),
        "listen 127.0.0.1:" + std::to_string(port) + ";");
    std::ofstream(dir_ + "/nginx.conf") << text;
    // The shipped upstreams, on the instances' ports.
    std::ifstream upIn(std::string(MOSVEK_SOURCE_DIR) +
                       "/deploy/mosvek_upstreams.conf");
    std::stringstream up;
    up << upIn.rdbuf();
    std::string upText = up.str();
    const char* shipped[] = {"127.0.0.1:8081", "127.0.0.1:8082"};
    for (size_t i = 0; i < 2; ++i) {
      upText =
          std::regex_replace(upText, std::regex(shipped[i]),
                             "127.0.0.1:" + std::to_string(instances.at(i)));
    }
    std::ofstream(dir_ + "/mosvek_upstreams.conf") << upText;
  }
  ~NginxFront() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool Start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("nginx", "nginx", "-p", dir_.c_str(), "-c",
               (dir_ + "/nginx.conf").c_str(), "-e",
               (dir_ + "/logs/error.log").c_str(), "-g",
               ("daemon off; pid " + dir_ + "/nginx.pid;").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      e2e::HttpConnection probe(port_);
      if (probe.Call("OPTIONS", "/", {{"Origin", "x"}}, "").status > 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  uint16_t port() const { return port_; }

 private:
  std::string dir_;
  uint16_t port_;
  pid_t pid_ = -1;
};

TEST_F(StoreE2E, NginxKeepsAPlayerOnOneInstance) {
  if (std::system("nginx -v >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs "
                    "it): skipping the proxy test";
  }
  Instance spare;  // only to find a free port for nginx
  ASSERT_TRUE(spare.Start(redis_->Url()));
  const uint16_t port = spare.port();
  spare.server->Stop();
  NginxFront front(port, {a_.port(), b_.port()});
  ASSERT_TRUE(front.Start()) << "nginx did not start";

  auto spinsOn = [](const e2e::ServerProcess& server) {
    const std::string out = server.Stdout();
    size_t n = 0;
    for (size_t i = out.find("\"/mosvek/slot/spin\""); i != std::string::npos;
         i = out.find("\"/mosvek/slot/spin\"", i + 1)) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 4; ++i) {
    Player p(front.port());
    SCOPED_TRACE(p.uid());
    const size_t beforeA = spinsOn(*a_.server), beforeB = spinsOn(*b_.server);
    for (int s = 0; s < 10; ++s) ASSERT_EQ(p.Spin(1).err(), "");
    EXPECT_EQ(p.GetInfo().balance(), 100010);
    // Every spin of the player reached the same instance.
    const size_t onA = spinsOn(*a_.server) - beforeA;
    const size_t onB = spinsOn(*b_.server) - beforeB;
    EXPECT_TRUE((onA == 10 && onB == 0) || (onA == 0 && onB == 10))
        << onA << " / " << onB;
  }
}

// Redis frozen (SIGSTOP) while a player spins: whatever a reply says is what
// the store holds. Each spin costs 1 and wins 2, so a spin answered as
// played moves the balance by exactly 1 and one answered "server.store"
// moves it by nothing.
TEST_F(StoreE2E, APausedRedisNeverLeavesTheReplyAndTheStoreApart) {
  Player p(a_.port());
  double known = p.GetInfo().balance();
  int played = 0, refused = 0, unknown = 0;
  for (const int pauseMs : {300, 1000, 3000}) {
    SCOPED_TRACE(pauseMs);
    std::atomic<bool> thawed{false};
    std::thread freezer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      redis_->Pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      redis_->Resume();
      thawed = true;
    });
    bool resync = false;
    while (!thawed) {
      slot::SpinRet r = p.Spin(1);
      if (r.err().empty()) {
        ASSERT_EQ(r.balance(), known + 1) << "spin " << played;
        known = r.balance();
        ++played;
      } else if (r.err() == "server.store") {
        ++refused;
      } else {
        // Not known: the client reads the session before playing on.
        ASSERT_EQ(r.err(), "server.store.unknown");
        ++unknown;
        resync = true;
        break;
      }
    }
    freezer.join();
    if (resync) {
      const double now = p.GetInfo().balance();
      EXPECT_TRUE(now == known || now == known + 1) << now << " " << known;
      known = now;
    }
    // What the other instance reads from Redis is what the player was told.
    EXPECT_EQ(Player(b_.port(), p).GetInfo().balance(), known);
  }
  std::cout << "played " << played << ", refused " << refused << ", unknown "
            << unknown << "\n";
  EXPECT_GT(played, 3);
}

// SIGTERM of one of two instances behind the shipped nginx example while
// players spin: the instance serves on for its drain delay, closing each
// connection after its answer, so nginx moves its players to the other
// instance without a failed request, and every ledger stays exact.
TEST_F(StoreE2E, AStoppedInstanceBehindNginxDropsNoRequest) {
  if (std::system("nginx -v >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs "
                    "it): skipping the proxy test";
  }
  Instance draining;
  ASSERT_TRUE(draining.Start(redis_->Url(), "    DrainDelay: 1\n"));
  const uint16_t port = e2e::FreePort();
  NginxFront front(port, {a_.port(), draining.port()});
  ASSERT_TRUE(front.Start()) << "nginx did not start";

  constexpr int kPlayers = 6;
  std::atomic<bool> stop{false};
  std::atomic<int> spins{0};
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::unique_ptr<Player>> players;
  std::vector<int> won(kPlayers, 0);
  for (int i = 0; i < kPlayers; ++i) {
    players.push_back(std::make_unique<Player>(port));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kPlayers; ++i) {
    threads.emplace_back([&, i] {
      while (!stop) {
        // A reply other than 200 fails the test inside Spin.
        slot::SpinRet r = players[i]->Spin(1);
        if (!r.err().empty()) {
          std::lock_guard<std::mutex> lock(mu);
          failures.push_back(r.err());
          continue;
        }
        ++won[i];
        ++spins;
        // Paced, so that no player reaches the 1,000 requests after which
        // nginx closes a client's kept-alive connection (which this
        // client does not reopen).
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    });
  }
  while (spins < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const e2e::HttpReply readyBefore =
      e2e::HttpCall(draining.admin, "GET", "/readyz");
  EXPECT_EQ(readyBefore.status, 200) << readyBefore.body;
  draining.server->Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Draining: not ready, still serving.
  const e2e::HttpReply readyDuring =
      e2e::HttpCall(draining.admin, "GET", "/readyz");
  EXPECT_EQ(readyDuring.status, 503);
  EXPECT_EQ(readyDuring.body.rfind("stopping", 0), 0u) << readyDuring.body;
  EXPECT_EQ(draining.server->Wait(), 0);
  const int atExit = spins;
  while (spins < atExit + 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty())
      << failures.size() << " failed, first " << failures.front();
  for (int i = 0; i < kPlayers; ++i) {
    EXPECT_EQ(players[i]->GetInfo().balance(), 100000 + won[i])
        << players[i]->uid();
  }
}

}  // namespace
