// A real PostgreSQL for tests: initdb in a temporary folder, the server on a
// free loopback port with its socket in that folder, stopped and removed
// with the object. PostgreSQL refuses to run as root, so under root (CI)
// both run as the user "postgres", which owns the folder.
//
//   if (!e2e::PostgresInstalled()) GTEST_SKIP() << e2e::kNoPostgres;
//   auto pg = e2e::PostgresServer::Start();
//   PQconnectdb(pg->ConnInfo().c_str());  // host=127.0.0.1 port=... ...
//   pg->Query("SELECT count(*) FROM rounds");  // {{"12"}}
//   pg->Kill();  pg->Restart();               // same port, same data
//
// Objects are meant for one test thread.
#ifndef MOSVEK_TESTS_POSTGRES_FIXTURE_H_
#define MOSVEK_TESTS_POSTGRES_FIXTURE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

inline constexpr const char* kNoPostgres =
    "PostgreSQL is not installed (scripts/install-deps installs it): "
    "skipping the PostgreSQL tests";

// Whether initdb and postgres can be found (under /usr/lib/postgresql/*/bin
// or on the PATH) and, under root, the user "postgres" exists.
bool PostgresInstalled();

class PostgresServer {
 public:
  // A new cluster, started; nullptr after a test failure when it does not
  // come up. Commits are synchronous; unless `durable`, fsync is off (a
  // killed server loses nothing it committed, a machine crash would), which
  // keeps tests fast; benchmarks ask for the default, durable settings.
  static std::unique_ptr<PostgresServer> Start(bool durable = false);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  uint16_t port() const { return port_; }
  // A libpq connection string for the superuser's database (no password).
  std::string ConnInfo() const;
  // Stops at once, as a crash would (immediate shutdown: no checkpoint; the
  // next start replays the log).
  void Kill();
  // Starts it again on the same port and data; false when it does not
  // answer.
  bool Restart();
  // Runs one statement with text parameters; the rows as text. A failure
  // is added to the test and gives no rows.
  std::vector<std::vector<std::string>> Query(
      const std::string& sql,
      const std::vector<std::string>& params = {}) const;

 private:
  PostgresServer() = default;
  bool launch();

  std::string dir_;
  std::string bin_;
  bool durable_ = false;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace e2e

#endif  // MOSVEK_TESTS_POSTGRES_FIXTURE_H_
