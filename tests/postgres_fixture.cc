/*
 * Runs a throwaway PostgreSQL cluster as a child process and talks to it through libpq. Start()
 * finds the binaries, prepares a folder, runs initdb to completion, then has launch() start the
 * server and poll until it answers. The member pid_ ties the rest together: launch() sets it,
 * Kill() reaps the child and resets it to -1, and both Restart() and the destructor go through
 * Kill() first. Failures in Start() and Query() are recorded as test failures, while launch() only
 * returns false so that its caller can retry.
 */
#include "tests/postgres_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back. The
// port is released again on return, so another process may take it before postgres binds it;
// Start() therefore retries. Returns 0 if either call fails.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// The folder holding initdb and postgres: the newest installed major
// version, else whatever the PATH finds; empty when neither.
std::string BinDir() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(d.path() / "bin" / "initdb")) found.push_back(d.path());
  }
  if (!found.empty()) {
    // Compared as numbers because as text "9" would sort after "16"; with folders 9, 15 and 16,
    // back() is 16.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) {
                return std::atoi(a.filename().c_str()) <
                       std::atoi(b.filename().c_str());
              });
    return (found.back() / "bin").string();
  }
  if (std::system("initdb --version >/dev/null 2>&1") == 0) return "";
  // PostgresInstalled() looks for this "-" to report that neither place has initdb.
  return "-";
}

// Under root the server runs as "postgres"; nullptr otherwise.
const passwd* ServerUser() {
  return ::getuid() == 0 ? ::getpwnam("postgres") : nullptr;
}

// Runs `argv` as the server's user with output to `log`; in the parent,
// returns the child's pid.
pid_t Spawn(std::vector<std::string> argv, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (const passwd* u = ServerUser()) {
    // The user id changes last: once root is given up, the process could no longer set its groups.
    if (::setgid(u->pw_gid) != 0 || ::initgroups(u->pw_name, u->pw_gid) != 0 ||
        ::setuid(u->pw_uid) != 0) {
      ::_exit(126);
    }
  }
  // Appending keeps the output of earlier launches when a retry or Restart() writes to the same
  // server.log.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // execvp wants a null-terminated array of mutable pointers; these point into argv, which stays
  // alive until the exec.
  std::vector<char*> c;
  for (std::string& a : argv) c.push_back(a.data());
  c.push_back(nullptr);
  ::execvp(c[0], c.data());
  ::_exit(127);
}

std::string Tool(const std::string& bin, const char* name) {
  // A bare name leaves the PATH search to execvp.
  return bin.empty() ? name : bin + "/" + name;
}

}  // namespace

bool PostgresInstalled() {
  if (BinDir() == "-") return false;
  return ::getuid() != 0 || ::getpwnam("postgres") != nullptr;
}

std::unique_ptr<PostgresServer> PostgresServer::Start(bool durable) {
  std::unique_ptr<PostgresServer> p(new PostgresServer);
  p->durable_ = durable;
  p->bin_ = BinDir();
  // Under root the folder must be reachable by the user postgres, which a
  // private TMPDIR may not be.
  const fs::path tmp =
      ServerUser() != nullptr ? fs::path("/tmp") : fs::temp_directory_path();
  p->dir_ =
      (tmp / ("mosvek_pg_" + std::to_string(::getpid()) + "_" +
              std::to_string(
                  std::chrono::steady_clock::now().time_since_epoch().count())))
          .string();
  fs::create_directories(p->dir_);
  if (const passwd* u = ServerUser()) {
    if (::chown(p->dir_.c_str(), u->pw_uid, u->pw_gid) != 0) {
      ADD_FAILURE() << "cannot give " << p->dir_ << " to the user postgres";
      return nullptr;
    }
  }
  const pid_t init = Spawn(
      {Tool(p->bin_, "initdb"), "-D", p->dir_ + "/data", "-U", "postgres", "-A",
       "trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
      p->dir_ + "/initdb.log");
  int status = 0;
  ::waitpid(init, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "initdb failed; see " << p->dir_ << "/initdb.log";
    return nullptr;
  }
  // Each attempt takes a new port, in case the previous one was taken in the meantime.
  for (int attempt = 0; attempt < 5; ++attempt) {
    p->port_ = FreePort();
    if (p->launch()) return p;
  }
  ADD_FAILURE() << "postgres did not start; see " << p->dir_ << "/server.log";
  return nullptr;
}

bool PostgresServer::launch() {
  pid_ = Spawn(
      {Tool(bin_, "postgres"), "-D", dir_ + "/data", "-p",
       std::to_string(port_), "-k", dir_, "-c", "listen_addresses=127.0.0.1",
       "-c", durable_ ? "fsync=on" : "fsync=off", "-c", "max_connections=40"},
      dir_ + "/server.log");
  const std::string ping = ConnInfo() + " connect_timeout=2";
  // 600 rounds with 50 ms sleeps give about 30 seconds, plus the time spent in the pings.
  for (int i = 0; i < 600; ++i) {
    if (PQping(ping.c_str()) == PQPING_OK) return true;
    int status;
    // The server exited early and is now reaped, so its pid must be forgotten: the system may
    // reuse it, and Kill() would signal a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Kill();
  return false;
}

PostgresServer::~PostgresServer() {
  // The server must be gone before its folder is removed, or it could still be writing there.
  Kill();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PostgresServer::ConnInfo() const {
  return "host=127.0.0.1 port=" + std::to_string(port_) +
         " user=postgres dbname=postgres";
}

void PostgresServer::Kill() {
  // Makes repeated calls harmless, and keeps -1 away from kill(), where it would address every
  // process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGQUIT);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool PostgresServer::Restart() {
  // Kill() waits for the exit, so the old server no longer holds the port and data folder when
  // launch() reuses them.
  Kill();
  return launch();
}

std::vector<std::vector<std::string>> PostgresServer::Query(
    const std::string& sql, const std::vector<std::string>& params) const {
  std::vector<std::vector<std::string>> rows;
  // Each call has its own connection, so temporary tables and SET values do not carry over to the
  // next.
  PGconn* c = PQconnectdb((ConnInfo() + " connect_timeout=5").c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to the test PostgreSQL: "
                  << PQerrorMessage(c);
    PQfinish(c);
    return rows;
  }
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()),
                             nullptr, values.data(), nullptr, nullptr, 0);
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
  } else {
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      // PQgetvalue gives an empty string for SQL NULL, so the two look alike in the result.
      for (int j = 0; j < PQnfields(r); ++j)
        row.emplace_back(PQgetvalue(r, i, j));
      rows.push_back(std::move(row));
    }
  }
  PQclear(r);
  PQfinish(c);
  return rows;
}

}  // namespace e2e
