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
  std::vector<std::string> args_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace e2e

#endif  // MOSVEK_TESTS_REDIS_FIXTURE_H_
