// Operating the real binary: failures reported as failures, configuration
// checks, the admin listener and the graceful stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pb/auth2/auth2.pb.h"
#include "pb/slot/slot.pb.h"
#include "tests/http_client.h"
#include "tests/server_fixture.h"

namespace e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A service file with the admin listener on `admin` (0: none) and `extra`
// lines inside MOSVEK.Server.
std::string Yaml(uint16_t port, uint16_t admin, const std::string& extra = {}) {
  std::string server = extra;
  if (admin != 0)
    server += "    AdminListen: 127.0.0.1:" + std::to_string(admin) + "\n";
  return DefaultServerYaml(port, server);
}

// A free port other than `players` (the players' port, not yet bound when
// the configuration is written).
uint16_t AdminPortBeside(uint16_t players) {
  for (;;) {
    const uint16_t p = FreePort();
    if (p != players) return p;
  }
}

// A socket listening on a loopback port, so that the server cannot bind it.
class BusyPort {
 public:
  BusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool held =
        fd_ >= 0 &&
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = held ? ntohs(a.sin_port) : 0;
  }
  ~BusyPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // 0 when no port could be held.
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// promtool's complaint about `text` ("" when it accepts it), or nullopt when
// promtool is not installed.
std::optional<std::string> PromtoolComplaint(const ServerTree& tree,
                                             const std::string& text) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    return std::nullopt;
  tree.WriteFile("metrics.txt", text);
  const std::string cmd = "promtool check metrics < " + tree.root() +
                          "/metrics.txt > " + tree.root() +
                          "/promtool.out 2>&1";
  if (std::system(cmd.c_str()) == 0) return std::string();
  std::ifstream in(tree.root() + "/promtool.out");
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A plain socket, for requests sent in pieces.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawConnection() { ::close(fd_); }
  void Send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything the server sends until it closes (or 15 s of silence).
  std::string ReadToEnd() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;)
      out.append(buf, n);
    return out;
  }

 private:
  int fd_;
};

TEST(OpsE2eTest, AnAddressThatCannotBeBoundIsAnErrorBeforeAnyStartLine) {
  ServerTree tree;
  tree.CopyShippedGameConfig();
  BusyPort busy;
  ASSERT_NE(busy.port(), 0) << "no loopback port could be held";
  const uint16_t free_port = FreePort();
  struct Case {
    const char* name;
    std::string yaml;
    std::string reason;
  } cases[] = {
      {"players' port taken", Yaml(busy.port(), 0),
       "listen tcp 127.0.0.1:" + std::to_string(busy.port()) +
           ": Address already in use"},
      {"admin port taken", Yaml(free_port, busy.port()),
       "admin listen tcp 127.0.0.1:" + std::to_string(busy.port()) +
           ": Address already in use"},
  };
  for (const Case& c : cases) {
    tree.WriteFile("conf/server.yml", c.yaml);
    const ExitResult r = RunToExit(tree, {});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.out, HasSubstr("\tERROR\t")) << c.name;
    EXPECT_THAT(r.out, HasSubstr(c.reason)) << c.name;
    EXPECT_THAT(r.out, Not(HasSubstr("启动"))) << c.name;
    // An expected failure carries no stack: the next line, if any, is the
    // next log line (it starts with its date), not a frame.
    const size_t eol = r.out.find('\n', r.out.find(c.reason));
    EXPECT_TRUE(eol == std::string::npos || eol + 1 == r.out.size() ||
                std::isdigit(static_cast<unsigned char>(r.out[eol + 1])))
        << c.name << "\n"
        << r.out;
  }
}

TEST(OpsE2eTest, VersionAndCheck) {
  ServerTree tree;
  tree.CopyShippedGameConfig();
  ExitResult r = RunToExit(tree, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("mosvek-server [0-9]+\\.[0-9]+\\.[0-9]+ "
                        "\\(build [^)]+\\)\n")))
      << r.out;

  tree.WriteFile("conf/other.yml", Yaml(8123, 9123));
  r = RunToExit(tree, {"--check", "--config", "other.yml"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out,
              AllOf(HasSubstr("listen: 127.0.0.1:8123\n"),
                    HasSubstr("admin: 127.0.0.1:9123\n"),
                    HasSubstr("threads: 2\n"), HasSubstr("store: memory\n"),
                    HasSubstr(" configurations, "), HasSubstr("\nok\n")));
  EXPECT_THAT(r.out, Not(HasSubstr("problem")));

  // Without Threads, a Redis store gets more request threads than memory:
  // each one waits for its round trip.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  tree.WriteFile(
      "conf/redis.yml",
      "MOSVEK:\n  Server:\n    SessionStore: redis://127.0.0.1:6379/0\n");
  r = RunToExit(tree, {"--check", "--config", "redis.yml"});
  EXPECT_THAT(r.out, HasSubstr("threads: " + std::to_string(4 * cores) +
                               " (4 per hardware thread)\n"));
  tree.WriteFile("conf/memory.yml", "MOSVEK:\n  Server:\n    Name: x\n");
  r = RunToExit(tree, {"--check", "--config", "memory.yml"});
  EXPECT_THAT(r.out, HasSubstr("threads: " + std::to_string(cores) +
                               " (1 per hardware thread)\n"));

  // Every problem is listed: keys nothing reads, a level no one knows,
  // addresses that cannot work, maths that cannot be played.
  tree.WriteFile("conf/server.yml",
                 "Logger:\n"
                 "  Level: inf0\n"
                 "MOSVEK:\n"
                 "  Server:\n"
                 "    Lisen: 127.0.0.1:8080\n"
                 "    Listen: 127.0.0.1\n"
                 "    AdminListen: 127.0.0.1:9\n"
                 "Redis: {Addr: x}\n");
  std::filesystem::remove_all(tree.game_dir());
  r = RunToExit(tree, {"--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(
      r.out,
      AllOf(HasSubstr("problem: unknown key MOSVEK.Server.Lisen at line 5\n"),
            HasSubstr("problem: unknown key Redis at line 8\n"),
            HasSubstr("problem: unknown log level \"inf0\" in Logger.Level"),
            HasSubstr("problem: MOSVEK.Server.Listen: "),
            HasSubstr("problem: game configuration: ")));
  EXPECT_THAT(r.out, Not(HasSubstr("\nok\n")));

  // The command line keeps its rules: --help is still a rejection.
  EXPECT_EQ(RunToExit(tree, {"--help"}).status, 2);
}

// A number outside its setting's range is refused by --check and at start
// (status 1, the setting named, no start line), never wrapped or clamped.
TEST(OpsE2eTest, NumbersOutOfRangeAreRefused) {
  ServerTree tree;
  tree.CopyShippedGameConfig();
  const std::string listen =
      "    Listen: 127.0.0.1:" + std::to_string(FreePort()) + "\n";
  struct Case {
    std::string server;  // lines inside MOSVEK.Server
    std::string top;     // top-level lines
    std::string want;
  } cases[] = {
      {"    Listen: 127.0.0.1:99999\n", "",
       "MOSVEK.Server.Listen: address 127.0.0.1:99999: invalid port 99999 "
       "(0-65535)"},
      {listen + "    Threads: 5000\n", "",
       "MOSVEK.Server.Threads: 5000 is out of range (0 to 1024)"},
      {listen + "    HeaderTimeout: -1\n", "",
       "MOSVEK.Server.HeaderTimeout: -1 is out of range (0 to 86400)"},
      {listen + "    ShutdownGrace: 1e9\n", "",
       "MOSVEK.Server.ShutdownGrace: 1000000000 is out of range (0 to 86400)"},
      {listen + "    DrainDelay: -1\n", "",
       "MOSVEK.Server.DrainDelay: -1 is out of range (0 to 86400)"},
      {listen + "    SessionStoreCommitTimeout: 86400001\n", "",
       "MOSVEK.Server.SessionStoreCommitTimeout: 86400001 is out of range (0 "
       "to 86400000)"},
      {listen + "    MaxSessions: -3\n", "",
       "MOSVEK.Server.MaxSessions: -3 is out of range (0 or more)"},
      {listen, "Logger:\n  RepeatLimit: -1\n",
       "Logger.RepeatLimit: -1 is out of range (0 or more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    tree.WriteFile(
        "conf/server.yml",
        c.top + "MOSVEK:\n  Server:\n" + c.server + "    SimulationSpins: 0\n");
    ExitResult r = RunToExit(tree, {"--check"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("problem: " + c.want + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\nok\n")));
    r = RunToExit(tree, {});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.want));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("启动")));
  }
}

// Settings in one directory and maths in another, both named on the command
// line (relative to the working directory or absolute); --check shows the
// paths it read, and the start lines say where the admin listener is and
// how to stop.
TEST(OpsE2eTest, DirectoriesFromTheCommandLineAndTheStartLines) {
  ServerTree tree;
  ASSERT_GT(tree.CopyShippedGameConfig(), 0);
  const std::string maths = tree.root() + "/usr/share/mosvek";
  std::filesystem::create_directories(tree.root() + "/usr/share");
  std::filesystem::rename(tree.game_dir(), maths);
  tree.WriteFile("etc/mosvek/server.yml", Yaml(8123, 9123));
  ExitResult r = RunToExit(tree, {"--check", "--conf-dir", "../../etc/mosvek",
                                  "--maths-dir=" + maths});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(
      r.out,
      AllOf(HasSubstr("config: " + tree.root() + "/etc/mosvek/server.yml\n"),
            HasSubstr("maths: " + maths + "\n"), HasSubstr("\nok\n")));
  // Without the flags the same tree has neither file.
  r = RunToExit(tree, {"--check"});
  EXPECT_EQ(r.status, 1);

  uint16_t admin = 0;
  auto server = ServerProcess::Start(
      tree,
      [&](uint16_t p) {
        admin = AdminPortBeside(p);
        return Yaml(p, admin);
      },
      {"--conf-dir", tree.conf_dir(), "--maths-dir", "../../usr/share/mosvek"});
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->WaitForOutput("stop with Ctrl-C or SIGTERM"));
  const std::string out = server->Stdout();
  const size_t start = out.find("启动");
  const size_t admin_line =
      out.find("admin listener: http://127.0.0.1:" + std::to_string(admin) +
               " (/healthz, /readyz, /metrics)");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(admin_line, std::string::npos) << out;
  EXPECT_LT(start, admin_line);
  EXPECT_EQ(HttpCall(admin, "GET", "/readyz").status, 200);  // maths found
  EXPECT_EQ(server->Stop(), 0);
}

TEST(OpsE2eTest, AdminEndpointsOnTheirOwnListener) {
  ServerTree tree;
  ASSERT_GT(tree.CopyShippedGameConfig(), 0);
  uint16_t admin = 0;
  auto server = ServerProcess::Start(tree, [&](uint16_t p) {
    admin = AdminPortBeside(p);
    return "Logger:\n"
           "  Stdout: stdout\n"
           "  Level: inf0\n"
           "MOSVEK:\n"
           "  Server:\n"
           "    Listen: 127.0.0.1:" +
           std::to_string(p) +
           "\n"
           "    Threads: 2\n"
           "    SimulationSpins: 0\n"
           "    Lisen: x\n"
           "    AdminListen: 127.0.0.1:" +
           std::to_string(admin) + "\n";
  });
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->WaitForOutput("启动"));
  // Settings nobody reads are named at start.
  EXPECT_THAT(server->Stdout(), HasSubstr("\tWARN\t"));
  EXPECT_THAT(server->Stdout(),
              HasSubstr("unknown key MOSVEK.Server.Lisen at line 9"));
  EXPECT_THAT(server->Stdout(),
              HasSubstr("unknown log level \"inf0\" in Logger.Level"));

  EXPECT_EQ(HttpCall(admin, "GET", "/healthz").status, 200);
  HttpReply ready = HttpCall(admin, "GET", "/readyz");
  EXPECT_EQ(ready.status, 200) << ready.body;
  // Never on the players' port.
  EXPECT_EQ(HttpCall(server->port(), "GET", "/healthz").status, 404);

  slot::SpinRet spin;
  const HttpReply bad = server->Post("/mosvek/slot/spin", {}, "\xff\xff");
  ASSERT_TRUE(spin.ParseFromString(bad.body));
  EXPECT_EQ(spin.err(), "unmarshal body error");
  server->Post("/mosvek/slot/heart", {{"uid", "1"}});
  const HttpReply m = HttpCall(admin, "GET", "/metrics");
  EXPECT_EQ(m.status, 200);
  EXPECT_THAT(
      m.body,
      AllOf(HasSubstr("mosvek_requests_total{route=\"/mosvek/slot/spin\","
                      "result=\"unmarshal body error\"} 1\n"),
            HasSubstr("mosvek_requests_total{route=\"/mosvek/slot/"
                      "heart\",result=\"ok\"} 1\n"),
            HasSubstr("mosvek_request_duration_seconds_count{route=\"/mosvek/"
                      "slot/heart\"} 1\n"),
            HasSubstr("\nprocess_open_fds "), HasSubstr("\nmosvek_sessions ")));
  const auto complaint = PromtoolComplaint(tree, m.body);
  if (complaint) {
    EXPECT_EQ(*complaint, "") << m.body;
  }
  EXPECT_EQ(server->Stop(), 0);
}

TEST(OpsE2eTest, UnplayableMathsIsAnErrorAndNotReady) {
  ServerTree tree;  // no game files at all
  uint16_t admin = 0;
  auto server = ServerProcess::Start(tree, [&](uint16_t p) {
    admin = AdminPortBeside(p);
    return Yaml(p, admin);
  });
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->WaitForOutput("启动"));
  EXPECT_THAT(server->Stdout(), HasSubstr("\tERROR\t"));
  EXPECT_THAT(server->Stdout(),
              HasSubstr("not ready, spins are refused with \"server.cfg\": "
                        "game configuration: "));
  const HttpReply ready = HttpCall(admin, "GET", "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_THAT(ready.body, ::testing::StartsWith("maths: game configuration: "));
  EXPECT_EQ(HttpCall(admin, "GET", "/healthz").status, 200);
}

// SIGTERM while clients keep spinning: every request that got in is
// answered in full, idle connections are closed, the exit status is 0.
TEST(OpsE2eTest, GracefulStopUnderLoad) {
  ServerTree tree;
  ASSERT_GT(tree.CopyShippedGameConfig(), 0);
  uint16_t admin = 0;
  // A grace far beyond the fixture's patience: the stop must come from the
  // drain finishing, not from the grace running out.
  auto server = ServerProcess::Start(tree, [&](uint16_t p) {
    admin = AdminPortBeside(p);
    return Yaml(p, admin, "    ShutdownGrace: 120\n");
  });
  ASSERT_NE(server, nullptr);
  const uint16_t port = server->port();

  // A request whose header is in and whose body is still on its way.
  RawConnection slow(port);
  // An idle keep-alive connection that has served one request.
  HttpConnection idle(port);
  const HttpReply first =
      idle.Call("POST", "/mosvek/slot/heart", {{"uid", "7"}});
  ASSERT_EQ(first.status, 200) << first.error;

  std::atomic<bool> stop{false};
  std::atomic<bool> signalled{false};  // the stop signal has been sent
  std::mutex mu;
  std::map<std::string, int> failures;  // kind -> count
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      auth2::AuthReq login;
      login.set_gametype("MOSVEK");
      auth2::AuthRet guest;
      guest.ParseFromString(
          HttpCall(port, "POST", "/auth/auth", {}, login.SerializeAsString())
              .body);
      const Headers player = {{"uid", guest.user().uid()},
                              {"gt", "MOSVEK"},
                              {"token", guest.token()}};
      while (!stop) {
        HttpConnection c(port);
        if (!c.connected()) return;  // the server no longer accepts: done
        for (bool reused = false; !stop; reused = true) {
          slot::SpinReq req;
          req.set_bet(1);
          HttpReply r = c.Call("POST", "/mosvek/slot/spin", player,
                               req.SerializeAsString());
          slot::SpinRet ret;
          if (r.status == 200 && ret.ParseFromString(r.body)) {
            ++answered;
            if (r.Header("Connection") == "close") break;
            continue;
          }
          // A kept-alive connection closed while idle, before any byte of a
          // reply: the request never got in (clients retry these).
          const bool not_in = reused && (r.error == "read: end of stream" ||
                                         r.error.starts_with("write: "));
          // Once the stop has begun, a connection closed before any byte of
          // a reply may come back reset rather than closed: the listener
          // closed with it still queued, or an idle connection was closed as
          // its next request arrived. That request never got in either.
          const bool reset_in_stop =
              signalled && r.status == 0 &&
              r.error == "read: Connection reset by peer";
          if (!not_in && !reset_in_stop) {
            std::lock_guard<std::mutex> lock(mu);
            ++failures[std::to_string(r.status) + " " + r.error];
          }
          break;
        }
      }
    });
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (answered < 200) {
    stop = true;
    for (auto& c : clients) c.join();
    FAIL() << "the load never got going";
  }
  // The header and the first body byte are in before the stop...
  const std::string body("\x09\0\0\0\0\0\0\xf0\x3f", 9);  // SpinReq bet 1
  slow.Send(
      "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nuid: "
      "9\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  signalled = true;
  server->Signal(SIGTERM);
  ASSERT_TRUE(server->WaitForOutput("stopping"));
  EXPECT_EQ(HttpCall(admin, "GET", "/readyz").status, 503);
  // ...the rest after it: the request is still answered, and told that the
  // connection ends.
  slow.Send(body.substr(1));
  const std::string reply = slow.ReadToEnd();
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
  slot::SpinRet ret;
  ASSERT_NE(reply.find("\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(ret.ParseFromString(reply.substr(reply.find("\r\n\r\n") + 4)));
  EXPECT_EQ(ret.err(), "server.dlgq");  // no token: refused, but answered

  stop = true;
  for (auto& c : clients) c.join();
  EXPECT_TRUE(idle.PeerClosed());
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_THAT(server->Stdout(), HasSubstr("\tstopped\n"));
  EXPECT_TRUE(failures.empty()) << failures.begin()->first;
  EXPECT_GT(answered, 200);
}

}  // namespace
}  // namespace e2e
