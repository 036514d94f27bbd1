// End-to-end test helpers: a temporary server tree and the real
// mosvek-server binary started in it (the client is in http_client.h).
//
//   e2e::ServerTree tree;                       // <tmp>/a/b, <tmp>/conf,
//   <tmp>/config/mosvek tree.CopyShippedGameConfig();               // the
//   repository's config/mosvek/*.json auto server =
//   e2e::ServerProcess::Start(tree); e2e::HttpReply r =
//   server->Post("/mosvek/slot/heart", {{"uid", "1"}}, body);
//   EXPECT_EQ(r.status, 200);
//
// The binary runs with <tmp>/a/b as its working directory, so it reads
// <tmp>/conf/server.yml and <tmp>/config/mosvek/. Its standard output and
// error go to files in <tmp>, readable while it runs. Objects are meant for
// one test thread.
#ifndef MOSVEK_TESTS_SERVER_FIXTURE_H_
#define MOSVEK_TESTS_SERVER_FIXTURE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/http_client.h"

namespace e2e {

// A temporary directory tree shaped like a deployment; removed on
// destruction.
class ServerTree {
 public:
  ServerTree();
  ~ServerTree();
  ServerTree(const ServerTree&) = delete;
  ServerTree& operator=(const ServerTree&) = delete;

  const std::string& root() const { return root_; }
  std::string workdir() const { return root_ + "/a/b"; }
  std::string conf_dir() const { return root_ + "/conf"; }
  std::string game_dir() const { return root_ + "/config/mosvek"; }

  // Writes `text` to `path` under the root (folders created).
  void WriteFile(std::string_view path, std::string_view text) const;
  // Copies the repository's config/mosvek/*.json into game_dir(); returns how
  // many files were copied (0 while the repository ships none).
  int CopyShippedGameConfig() const;

 private:
  std::string root_;
};

// A service file listening on 127.0.0.1:`port` with console logging at debug
// level to stdout. `server_extra` is appended inside MOSVEK.Server (lines
// indented by four spaces, e.g. "    MaxBodyBytes: 64\n").
std::string DefaultServerYaml(uint16_t port,
                              std::string_view server_extra = {});

// Runs the binary in `tree` with `args` until it exits.
struct ExitResult {
  int status = -1;  // exit status, or -signal when killed by one
  std::string out;
  std::string err;
};
ExitResult RunToExit(const ServerTree& tree,
                     const std::vector<std::string>& args,
                     std::chrono::seconds timeout = std::chrono::seconds(30));

// The real binary serving in a tree.
class ServerProcess {
 public:
  using YamlForPort = std::function<std::string(uint16_t port)>;

  // Writes conf/server.yml from `yaml` on a free loopback port (retrying with
  // another port when it was taken meanwhile), starts the binary with `args`
  // and waits until it accepts connections. Returns nullptr after recording a
  // test failure when it never does.
  static std::unique_ptr<ServerProcess> Start(
      const ServerTree& tree,
      const YamlForPort& yaml = [](uint16_t p) { return DefaultServerYaml(p); },
      const std::vector<std::string>& args = {});
  ~ServerProcess();  // stops the server when still running

  uint16_t port() const { return port_; }
  HttpReply Post(std::string_view path, const Headers& headers = {},
                 std::string_view body = {}) const;
  HttpReply Call(std::string_view method, std::string_view path,
                 const Headers& headers = {}, std::string_view body = {}) const;

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the standard output or error holds `needle`.
  bool WaitForOutput(
      std::string_view needle,
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Sends SIGTERM and waits; returns the exit status (-signal when killed).
  int Stop();
  // Sends `sig` without waiting.
  void Signal(int sig) const;
  // Waits for the exit (up to 20 s, then kills); returns the status.
  int Wait();
  // Kills the server at once (SIGKILL), as a crash would, and waits.
  void Kill();

 private:
  ServerProcess(pid_t pid, uint16_t port, std::string out, std::string err)
      : pid_(pid),
        port_(port),
        out_path_(std::move(out)),
        err_path_(std::move(err)) {}

  pid_t pid_;
  uint16_t port_;
  std::string out_path_;
  std::string err_path_;
  int exit_status_ = 0;
  bool running_ = true;
};

}  // namespace e2e

#endif  // MOSVEK_TESTS_SERVER_FIXTURE_H_
