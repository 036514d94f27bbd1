// A real redis-server for tests, on a free loopback port in a temporary
// folder, stopped and removed with the object.
//
//   if (!e2e::RedisInstalled()) GTEST_SKIP() << e2e::kNoRedis;
//   auto redis = e2e::RedisServer::Start();
//   store::ParseRedisAddress(redis->Url());     // redis://127.0.0.1:<port>/0
//   redis->Stop();  redis->Restart();           // same port, same data folder
//
// Objects are meant for one test thread.
#ifndef MOSVEK_TESTS_REDIS_FIXTURE_H_
#define MOSVEK_TESTS_REDIS_FIXTURE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

inline constexpr const char* kNoRedis =
    "redis-server is not installed (scripts/install-deps installs it): "
    "skipping the Redis tests";

// Whether a redis-server binary can be run.
bool RedisInstalled();

class RedisServer {
 public:
  // Starts redis-server with `args` added to its command line (for example
  // {"--appendonly", "yes"}); nullptr after a test failure when it never
  // answers.
  static std::unique_ptr<RedisServer> Start(std::vector<std::string> args = {});
  // A sentinel watching the primary at `primary_port` under `master`,
  // which it declares down after 1 s without answers (`quorum` sentinels
  // must agree).
  static std::unique_ptr<RedisServer> StartSentinel(uint16_t primary_port,
                                                    const std::string& master,
                                                    int quorum);
  // A node of a Redis Cluster (cluster mode, bus on a free port of its
  // own), not yet joined to others: see RedisCluster.
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Url() const;
  // Kills the server at once (SIGKILL): nothing is flushed.
  void Kill();
  // Freezes the server (SIGSTOP): connections stay open and nothing is
  // answered until Resume (SIGCONT).
  void Pause();
  void Resume();
  // Stops it with SIGTERM and waits.
  void Stop();
  // Starts it again on the same port and data folder; false when it does
  // not answer.
  bool Restart();
  // Runs one command and returns the reply as text (integers in decimal,
  // arrays joined by spaces, nil as "(nil)"), or "ERR ..." on failure.
  std::string Command(const std::vector<std::string>& args) const;

 private:
  RedisServer() = default;
  bool launch();

  std::string dir_;
  std::string conf_;  // a sentinel's configuration file; empty: none
  std::vector<std::string> args_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A Redis Cluster of `primaries` redis-servers on loopback, created with
// redis-cli --cluster create and ready (every slot served) when Start
// returns it.
class RedisCluster {
 public:
  static std::unique_ptr<RedisCluster> Start(int primaries);

  // redis-cluster://127.0.0.1:<port>,... naming every node.
  std::string Url() const;
  RedisServer& node(size_t i) { return *nodes_[i]; }
  size_t size() const { return nodes_.size(); }
  // The node id of node i (CLUSTER MYID).
  std::string Id(size_t i) const;
  // Moves `slots` slots from node `from` to node `to` with redis-cli
  // --cluster reshard (keys migrated a few at a time); false when it
  // fails.
  bool Reshard(size_t from, size_t to, int slots);
  // Runs one command on the node that serves `key` (following MOVED).
  std::string Command(const std::vector<std::string>& args,
                      const std::string& key) const;

 private:
  RedisCluster() = default;
  std::vector<std::unique_ptr<RedisServer>> nodes_;
};

}  // namespace e2e

#endif  // MOSVEK_TESTS_REDIS_FIXTURE_H_
