// The session store past one Redis, over the real thing: server instances on
// a primary watched by three sentinels while the primary is killed, and on a
// three-primary Redis Cluster while slots move between its nodes. Players
// spin without pause, each spin under its own idempotency key and sent again
// until it is answered, on maths where every spin costs 1 and wins 2: the
// k-th answered spin of a player must show 100000 + k, so a spin lost, paid
// twice or played on a stale copy breaks the chain.
//
// About 15 s in all here: 6 s for the failover test (play resumed 2.3 s
// after the kill), 9 s for the cluster's (most of it moving 1024 slots).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/store/redis_nodes.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/http_client.h"
#include "tests/redis_fixture.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Player;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One server instance on the store at `url`, playing the paying maths.
struct Instance {
  e2e::ServerTree tree;
  std::unique_ptr<e2e::ServerProcess> server;
  uint16_t admin = 0;

  bool Start(const std::string& url, const std::string& extra = {}) {
    game_maths::WriteFiles(game_maths::Paying(), tree.game_dir());
    server = e2e::ServerProcess::Start(tree, [&](uint16_t port) {
      admin = e2e::FreePort();
      return e2e::DefaultServerYaml(port,
                                    "    SessionStore: " + url +
                                        "\n    SessionStoreTimeout: 300\n"
                                        "    SessionStoreCommitTimeout: 1000\n"
                                        "    AdminListen: 127.0.0.1:" +
                                        std::to_string(admin) + "\n" + extra);
    });
    return server != nullptr;
  }
  uint16_t port() const { return server->port(); }
  std::string Admin(const std::string& path) const {
    return e2e::HttpCall(admin, "GET", path).body;
  }
};

// What one player's load saw.
struct Ledger {
  int answered = 0;       // spins answered, each showing 100000 + its number
  int broken = 0;         // answers that did not
  int refusals = 0;       // error answers before a spin was answered
  int64_t longestMs = 0;  // longest wait of one spin for its answer
};

// Spins `p` on `port` until `stop` (at least `min` spins), each spin under
// its own key and sent again until answered (at most 30 s).
Ledger Spin(uint16_t port, const Player& p, const std::atomic<bool>& stop,
            int min) {
  Ledger l;
  Player c(port, p);
  slot::SpinReq bet;
  bet.set_bet(1);
  while (!stop.load() || l.answered < min) {
    const int k = l.answered + 1;
    e2e::Headers h = p.headers();
    h.emplace_back("Idempotency-Key", p.uid() + "-" + std::to_string(k));
    const auto begin = Clock::now();
    slot::SpinRet r;
    while (true) {
      r = c.Call<slot::SpinRet>("/mosvek/slot/spin", bet, h);
      if (r.err().empty() || Clock::now() - begin > std::chrono::seconds(30)) {
        break;
      }
      ++l.refusals;
      std::this_thread::sleep_for(milliseconds(20));
    }
    l.longestMs = std::max<int64_t>(
        l.longestMs,
        std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count());
    if (!r.err().empty()) {
      ADD_FAILURE() << p.uid() << ": spin " << k
                    << " never answered: " << r.err();
      return l;
    }
    if (r.balance() != 100000 + k) ++l.broken;
    l.answered = k;
  }
  return l;
}

// Runs every player's load on the instances in turn until `during` returns,
// then checks each ledger and each stored balance.
void LoadDuring(const std::vector<Instance*>& instances,
                const std::vector<std::unique_ptr<Player>>& players,
                const std::function<void()>& during) {
  std::atomic<bool> stop{false};
  std::vector<Ledger> ledgers(players.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < players.size(); ++i) {
    threads.emplace_back([&, i] {
      ledgers[i] = Spin(instances[i % instances.size()]->port(), *players[i],
                        stop, /*min=*/5);
    });
  }
  during();
  std::this_thread::sleep_for(milliseconds(500));  // play on the new layout
  stop = true;
  for (auto& t : threads) t.join();
  int refusals = 0;
  int64_t longest = 0;
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(players[i]->uid());
    EXPECT_EQ(ledgers[i].broken, 0);
    // The stored balance is the last answer's, on any instance.
    Player again(instances[(i + 1) % instances.size()]->port(), *players[i]);
    EXPECT_EQ(again.GetInfo().balance(), 100000 + ledgers[i].answered);
    refusals += ledgers[i].refusals;
    longest = std::max(longest, ledgers[i].longestMs);
  }
  std::printf(
      "%zu players: refused answers %d, longest wait of a spin %lld ms\n",
      players.size(), refusals, static_cast<long long>(longest));
}

// The value of `name` (a metric line's start) in `text`; 0 when absent.
double Metric(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return 0;
  return std::stod(text.substr(at + name.size() + 2));
}

bool SentinelInstalled() {
  return std::system("redis-server --version >/dev/null 2>&1") == 0 &&
         std::system("redis-cli --version >/dev/null 2>&1") == 0;
}

// A primary and its replica under three sentinels; the primary is killed
// during the load. With SessionStoreReplicas: 1 a spin is answered only
// once the replica holds it, so none answered is lost with the primary.
TEST(StoreHaE2E, PlayResumesOnTheNewPrimaryAndNoAnsweredSpinIsLost) {
  if (!SentinelInstalled()) GTEST_SKIP() << e2e::kNoRedis;
  // Two replicas: once one is promoted, the other keeps commits confirmed.
  auto primary = e2e::RedisServer::Start({"--repl-diskless-sync-delay", "0"});
  ASSERT_NE(primary, nullptr);
  std::vector<std::unique_ptr<e2e::RedisServer>> replicas;
  for (int i = 0; i < 2; ++i) {
    replicas.push_back(e2e::RedisServer::Start(
        {"--replicaof", "127.0.0.1", std::to_string(primary->port()),
         "--repl-diskless-sync-delay", "0"}));
    ASSERT_NE(replicas.back(), nullptr);
  }
  std::vector<std::unique_ptr<e2e::RedisServer>> sentinels;
  std::string url = "redis-sentinel://";
  for (int i = 0; i < 3; ++i) {
    sentinels.push_back(
        e2e::RedisServer::StartSentinel(primary->port(), "mosvek", 2));
    ASSERT_NE(sentinels.back(), nullptr);
    url += (i ? "," : "") + std::string("127.0.0.1:") +
           std::to_string(sentinels.back()->port());
  }
  url += "/mosvek";
  // The replica must be in sync, and each sentinel must know it and the
  // other two, before the primary goes.
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    const std::string info = primary->Command({"INFO", "replication"});
    ready = info.find("slave0:") != std::string::npos &&
            info.find("slave1:") != std::string::npos &&
            info.find("state=wait_bgsave") == std::string::npos &&
            info.find("state=send_bulk") == std::string::npos;
    for (auto& sentinel : sentinels) {
      const std::string m = sentinel->Command({"SENTINEL", "MASTER", "mosvek"});
      ready = ready && m.find("num-slaves 2") != std::string::npos &&
              m.find("num-other-sentinels 2") != std::string::npos;
    }
    if (!ready) std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(ready) << sentinels[0]->Command({"SENTINEL", "MASTER", "mosvek"});

  Instance a, b;
  ASSERT_TRUE(a.Start(url, "    SessionStoreReplicas: 1\n"));
  ASSERT_TRUE(b.Start(url, "    SessionStoreReplicas: 1\n"));
  EXPECT_NE(a.Admin("/readyz").find("primary 127.0.0.1:" +
                                    std::to_string(primary->port())),
            std::string::npos)
      << a.Admin("/readyz");
  std::vector<std::unique_ptr<Player>> players;
  std::set<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    players.push_back(std::make_unique<Player>(i % 2 ? b.port() : a.port()));
    ids.insert(players.back()->uid());
  }

  e2e::RedisServer* promoted = nullptr;
  LoadDuring({&a, &b}, players, [&] {
    std::this_thread::sleep_for(milliseconds(300));
    primary->Kill();
    // Until the sentinels promote a replica and play goes on there.
    for (int i = 0; i < 300 && promoted == nullptr; ++i) {
      for (auto& r : replicas) {
        if (r->Command({"ROLE"}).rfind("master", 0) == 0) promoted = r.get();
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_NE(promoted, nullptr);
  });

  // New guests after the failover get ids never handed out before.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ids.insert(Player(a.port()).uid()).second);
  }
  ASSERT_NE(promoted, nullptr);
  EXPECT_NE(a.Admin("/readyz").find("primary 127.0.0.1:" +
                                    std::to_string(promoted->port())),
            std::string::npos)
      << a.Admin("/readyz");
  EXPECT_GE(Metric(a.Admin("/metrics"), "mosvek_store_failovers_total"), 1);
}

// Players spread over a three-primary cluster's nodes; slots holding some
// of their sessions move to another node during the load.
TEST(StoreHaE2E, PlayGoesOnWhileClusterSlotsMove) {
  if (!SentinelInstalled()) GTEST_SKIP() << e2e::kNoRedis;
  auto cluster = e2e::RedisCluster::Start(3);
  ASSERT_NE(cluster, nullptr);
  // The cluster and this server agree on every key's slot.
  const std::string key = store::SessionKey("MOSVEK", "100001");
  EXPECT_EQ(cluster->node(0).Command({"CLUSTER", "KEYSLOT", key}),
            std::to_string(store::KeySlot(key)));

  Instance a, b;
  ASSERT_TRUE(a.Start(cluster->Url()));
  ASSERT_TRUE(b.Start(cluster->Url()));
  EXPECT_NE(a.Admin("/readyz").find("primaries 127.0.0.1:"), std::string::npos)
      << a.Admin("/readyz");
  // Players until the shard whose slot moves (in the first 1024, node 0's)
  // holds three, and one in each of nine others.
  std::vector<std::unique_ptr<Player>> players;
  std::map<int, int> perShard;
  for (int i = 0; i < 120 && players.size() < 12; ++i) {
    auto p = std::make_unique<Player>(i % 2 ? b.port() : a.port());
    const int shard = store::ShardOf("MOSVEK", p->uid());
    if (perShard[shard] >= (shard == 0 ? 3 : 1)) continue;
    ++perShard[shard];
    players.push_back(std::move(p));
  }
  ASSERT_EQ(perShard[0], 3);
  // The node that owns shard 0's slot (the create may give any node the
  // slots from 0); a reshard moves its lowest 1024 slots, that one among
  // them.
  size_t owner = cluster->size();
  const std::string shard0 = "mosvek:sess:" + store::ShardTag(0) + ":x";
  for (size_t i = 0; i < cluster->size() && owner == cluster->size(); ++i) {
    if (cluster->node(i).Command({"EXISTS", shard0}).rfind("MOVED", 0) != 0) {
      owner = i;
    }
  }
  ASSERT_LT(owner, cluster->size());
  LoadDuring({&a, &b}, players, [&] {
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(cluster->Reshard(owner, (owner + 1) % cluster->size(), 1024));
  });
  // The sessions are spread over every node, and the moved shard's are on
  // their new node, where the players went on spinning (their ledgers are
  // exact). How the instances learned it (MOVED, ASK, or a map asked for
  // again after TRYAGAIN) depends on timing: only printed.
  for (size_t i = 0; i < cluster->size(); ++i) {
    EXPECT_NE(cluster->node(i).Command({"DBSIZE"}), "0") << "node " << i;
  }
  const size_t to = (owner + 1) % cluster->size();
  for (const auto& p : players) {
    if (store::ShardOf("MOSVEK", p->uid()) != 0) continue;
    EXPECT_EQ(cluster->node(to).Command(
                  {"EXISTS", store::SessionKey("MOSVEK", p->uid())}),
              "1")
        << p->uid();
  }
  double redirections = 0;
  for (const Instance* i : {&a, &b}) {
    const std::string m = i->Admin("/metrics");
    redirections +=
        Metric(m, "mosvek_store_redirections_total{kind=\"moved\"}") +
        Metric(m, "mosvek_store_redirections_total{kind=\"ask\"}");
  }
  std::printf("redirections followed: %.0f\n", redirections);
}

}  // namespace
