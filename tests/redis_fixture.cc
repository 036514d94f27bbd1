/*
 * Runs redis-server child processes for tests and talks to them over short-lived hiredis
 * connections. The two RedisServer factories prepare a temporary folder, pick a port and hand over
 * to launch, which forks the server and polls it with PING until it answers. The saved port,
 * folder and arguments let Restart bring the same server back, while pid_ is -1 whenever there is
 * no child to signal or reap. RedisCluster builds on several such servers, joins them with
 * redis-cli and waits until each node reports a working cluster.
 */
#include "tests/redis_fixture.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Binds to port 0 so that the kernel picks an unused port, then reads it back; returns 0 when
// either call fails. The socket is closed before the server binds, so another process can take the
// port in between, which is why Start and StartSentinel try up to five ports.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Flattens a reply, recursing into arrays: the array 1, nil, "a" becomes "1 (nil) a".
std::string Text(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      return std::to_string(r->integer);
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_ARRAY: {
      std::string s;
      for (size_t i = 0; i < r->elements; ++i) {
        s += (i ? " " : "") + Text(r->element[i]);
      }
      return s;
    }
    default:
      // Error replies end here too, so a redirect comes back as text starting with MOVED or ASK,
      // which RedisCluster::Command looks for.
      return std::string(r->str, r->len);
  }
}

}  // namespace

bool RedisInstalled() {
  return std::system("redis-server --version >/dev/null 2>&1") == 0;
}

std::unique_ptr<RedisServer> RedisServer::Start(std::vector<std::string> args) {
  std::unique_ptr<RedisServer> r(new RedisServer);
  // The process id and the clock reading keep the folders of parallel test runs, and of several
  // servers in one test, apart.
  r->dir_ = (fs::temp_directory_path() /
             ("mosvek_redis_" + std::to_string(::getpid()) + "_" +
              std::to_string(
                  std::chrono::steady_clock::now().time_since_epoch().count())))
                .string();
  fs::create_directories(r->dir_);
  r->args_ = std::move(args);
  // A failed launch leaves no child behind, so the next attempt needs only a new port. After the
  // fifth, the destructor of r removes the folder.
  for (int attempt = 0; attempt < 5; ++attempt) {
    r->port_ = FreePort();
    if (r->launch()) return r;
  }
  ADD_FAILURE() << "redis-server did not start";
  return nullptr;
}

std::unique_ptr<RedisServer> RedisServer::StartSentinel(
    uint16_t primary_port, const std::string& master, int quorum) {
  std::unique_ptr<RedisServer> r(new RedisServer);
  r->dir_ = (fs::temp_directory_path() /
             ("mosvek_sentinel_" + std::to_string(::getpid()) + "_" +
              std::to_string(
                  std::chrono::steady_clock::now().time_since_epoch().count())))
                .string();
  fs::create_directories(r->dir_);
  r->conf_ = r->dir_ + "/sentinel.conf";
  {
    // The inner block closes the stream, so the text is written out before launch starts the
    // process that reads it.
    std::ofstream conf(r->conf_);
    conf << "sentinel monitor " << master << " 127.0.0.1 " << primary_port
         << " " << quorum << "\n"
         << "sentinel down-after-milliseconds " << master << " 1000\n"
         << "sentinel failover-timeout " << master << " 10000\n"
         << "sentinel parallel-syncs " << master << " 1\n";
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    r->port_ = FreePort();
    if (r->launch()) return r;
  }
  ADD_FAILURE() << "redis-server --sentinel did not start";
  return nullptr;
}

bool RedisServer::launch() {
  std::vector<std::string> argv = {"redis-server"};
  // redis-server takes a configuration file only as its first argument, so it goes in ahead of the
  // options.
  if (!conf_.empty()) argv.insert(argv.end(), {conf_, "--sentinel"});
  argv.insert(argv.end(), {"--port", std::to_string(port_), "--bind",
                           "127.0.0.1", "--dir", dir_});
  if (conf_.empty()) argv.insert(argv.end(), {"--save", ""});
  argv.insert(argv.end(),
              {"--daemonize", "no", "--logfile", dir_ + "/redis.log"});
  argv.insert(argv.end(), args_.begin(), args_.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    // execvp needs a null-terminated array, here of pointers into argv. It returns only on
    // failure, and _exit then ends the child without running the exit handlers inherited from the
    // test process.
    std::vector<char*> c;
    for (std::string& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    ::execvp("redis-server", c.data());
    ::_exit(127);
  }
  // 200 tries 25 ms apart give the server at least 5 s, and more when PING itself runs into its
  // timeout.
  for (int i = 0; i < 200; ++i) {
    // A server still loading its data answers PING with an error, so only PONG counts as ready.
    if (Command({"PING"}) == "PONG") return true;
    int status;
    // The child has ended, for instance because its port was taken. It is reaped here, so pid_ is
    // cleared to keep Kill from signalling an id the system may reuse.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Kill();
  return false;
}

RedisServer::~RedisServer() {
  Kill();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string RedisServer::Url() const {
  return "redis://127.0.0.1:" + std::to_string(port_) + "/0";
}

void RedisServer::Kill() {
  // kill with 0 or -1 would reach a whole process group or every process the user may signal, so
  // the guard must stay.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void RedisServer::Pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a paused server takes the signal only then
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool RedisServer::Restart() {
  // Does nothing after Stop or an earlier Kill. launch then reuses port_ and tries no other port.
  Kill();
  return launch();
}

// Opens a new connection for each call, so state such as SELECT or MULTI does not carry over to
// the next one. The 1 s timeouts turn a paused server into an "ERR ..." result instead of a hang.
std::string RedisServer::Command(const std::vector<std::string>& args) const {
  timeval tv{1, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, tv);
  if (c == nullptr || c->err) {
    std::string e = c ? c->errstr : "no memory";
    redisFree(c);
    return "ERR " + e;
  }
  redisSetTimeout(c, tv);
  // Lengths travel beside the pointers, so arguments may hold spaces or zero bytes.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  auto* r = static_cast<redisReply*>(redisCommandArgv(
      c, static_cast<int>(args.size()), argv.data(), lens.data()));
  // A null reply means the connection failed. The error text lives in c, so it is copied before
  // redisFree.
  std::string out = r == nullptr ? "ERR " + std::string(c->errstr) : Text(r);
  if (r) freeReplyObject(r);
  redisFree(c);
  return out;
}

std::unique_ptr<RedisCluster> RedisCluster::Start(int primaries) {
  std::unique_ptr<RedisCluster> c(new RedisCluster);
  std::string create = "redis-cli --cluster create";
  for (int i = 0; i < primaries; ++i) {
    // The bus port is named: the default (port + 10000) may not exist.
    auto node = RedisServer::Start(
        {"--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf",
         "--cluster-node-timeout", "2000", "--cluster-port",
         std::to_string(FreePort()), "--appendonly", "yes"});
    if (node == nullptr) return nullptr;
    create += " 127.0.0.1:" + std::to_string(node->port());
    c->nodes_.push_back(std::move(node));
  }
  create += " --cluster-replicas 0 --cluster-yes >/dev/null 2>&1";
  if (std::system(create.c_str()) != 0) {
    ADD_FAILURE() << "redis-cli --cluster create failed";
    return nullptr;
  }
  // The nodes may not all agree on the slots as soon as redis-cli returns, so each one is asked,
  // for at least 400 x 25 ms = 10 s.
  for (int i = 0; i < 400; ++i) {
    bool ok = true;
    for (const auto& n : c->nodes_) {
      ok = ok && n->Command({"CLUSTER", "INFO"}).find("cluster_state:ok") !=
                     std::string::npos;
    }
    if (ok) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "the cluster never served every slot";
  return nullptr;
}

std::string RedisCluster::Url() const {
  std::string url = "redis-cluster://";
  for (size_t i = 0; i < nodes_.size(); ++i) {
    url += (i ? "," : "") + std::string("127.0.0.1:") +
           std::to_string(nodes_[i]->port());
  }
  return url;
}

std::string RedisCluster::Id(size_t i) const {
  return nodes_[i]->Command({"CLUSTER", "MYID"});
}

// from and to are indexes into nodes_ and are not range-checked. The call blocks until redis-cli
// ends.
bool RedisCluster::Reshard(size_t from, size_t to, int slots) {
  const std::string cmd = "redis-cli --cluster reshard 127.0.0.1:" +
                          std::to_string(nodes_[from]->port()) +
                          " --cluster-from " + Id(from) + " --cluster-to " +
                          Id(to) + " --cluster-slots " + std::to_string(slots) +
                          " --cluster-yes --cluster-pipeline 5 >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string RedisCluster::Command(const std::vector<std::string>& args,
                                  const std::string& key) const {
  // The slot number serves only the error message at the end.
  const std::string slot = nodes_[0]->Command({"CLUSTER", "KEYSLOT", key});
  for (const auto& n : nodes_) {
    const std::string out = n->Command(args);
    // A redirect means this node did not run the command, so the next one is tried. Other text, a
    // connection error included, is returned as the answer.
    if (out.rfind("MOVED", 0) != 0 && out.rfind("ASK", 0) != 0) return out;
  }
  return "ERR no node serves slot " + slot;
}

}  // namespace e2e
