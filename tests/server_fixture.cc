/*
 * Runs the server binary as a child process inside a throwaway directory tree, with its output
 * captured in files. ServerTree owns the folders, RunToExit covers runs that end by themselves,
 * and ServerProcess::Start covers a server that stays up, returning once its port accepts
 * connections. Spawn and WaitExit do the process work for both. A ServerProcess keeps only the
 * pid, port and output paths, so the tree has to outlive it. Its running_ flag is cleared before
 * the child is reaped, after which signals are dropped and the stored exit status is returned.
 */
#include "tests/server_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

// Handed to posix_spawn so that the server inherits the environment of the test.
extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Generous: sanitizer builds start slowly on a shared machine.
constexpr auto kStartTimeout = std::chrono::seconds(60);

// A file that cannot be opened reads as empty, so callers may poll before the server has written
// anything.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A completed connect shows that something is listening on the loopback port; no request is sent.
bool CanConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Folds both endings into one number: exit code 3 gives 3, death by SIGKILL gives -9. -1000 stands
// for neither and cannot collide with an exit code or a signal.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return -1000;
}

// Starts the binary in `tree`'s working directory with its output in files.
pid_t Spawn(const ServerTree& tree, const std::vector<std::string>& args,
            const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties the files on each start, so after a retry they hold the output of the latest
  // attempt only.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string dir = tree.workdir();
  // File actions run in the order added and before the exec, so a relative binary path would be
  // looked up from the tree's working directory.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> all = {MOSVEK_SERVER_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, which must not change until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so any non-zero rc means there
  // is no child and the result is -1.
  int rc = posix_spawn(&pid, MOSVEK_SERVER_BINARY, &fa, nullptr, argv.data(),
                       environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` up to `timeout`; true with `status` set when it ended.
bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    // The child is polled before the deadline is checked, so a timeout of 0 still looks once.
    // Start uses that as a non-blocking test.
    pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) {
      *status = DecodeStatus(raw);
      return true;
    }
    // A negative result means there is no such child left to wait for; status then keeps its old
    // value.
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ServerTree::ServerTree() {
  std::string tmpl = (fs::temp_directory_path() / "mosvek_e2e_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl. On
  // failure root_ stays empty.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  // The server sees its working directory with symbolic links resolved.
  root_ = fs::canonical(tmpl).string();
  fs::create_directories(workdir());
  fs::create_directories(conf_dir());
  fs::create_directories(game_dir());
}

ServerTree::~ServerTree() {
  std::error_code ec;
  // An empty root_ means the constructor created nothing, so there is nothing to remove.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

void ServerTree::WriteFile(std::string_view path, std::string_view text) const {
  // path has to be relative: joining an absolute path would discard root_ and write outside the
  // tree.
  fs::path p = fs::path(root_) / path;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

int ServerTree::CopyShippedGameConfig() const {
  fs::path src = fs::path(MOSVEK_SOURCE_DIR) / "config" / "mosvek";
  int copied = 0;
  std::error_code ec;
  // With ec, a missing source folder gives an empty iteration and a result of 0 instead of an
  // exception. Files that fail to copy are left out of the count.
  for (const auto& entry : fs::directory_iterator(src, ec)) {
    if (entry.path().extension() != ".json") continue;
    fs::copy_file(entry.path(), fs::path(game_dir()) / entry.path().filename(),
                  fs::copy_options::overwrite_existing, ec);
    if (!ec) ++copied;
  }
  return copied;
}

// server_extra is appended as it is under Server, so its lines need four spaces of indentation and
// a newline at the end. If it contains "DrainDelay:", the default of 0 is left out so that the key
// does not appear twice.
std::string DefaultServerYaml(uint16_t port, std::string_view server_extra) {
  return "Logger:\n"
         "  Stdout: stdout\n"
         "  Level: debug\n"
         "MOSVEK:\n"
         "  Server:\n"
         "    Listen: 127.0.0.1:" +
         std::to_string(port) +
         "\n"
         "    Name: E2E\n"
         "    Threads: 2\n"
         "    SimulationSpins: 0\n" +
         // A stop in a test stops at once unless the test asks for a drain.
         (server_extra.find("DrainDelay:") == std::string_view::npos
              ? "    DrainDelay: 0\n"
              : "") +
         std::string(server_extra);
}

ExitResult RunToExit(const ServerTree& tree,
                     const std::vector<std::string>& args,
                     std::chrono::seconds timeout) {
  ExitResult result;
  const std::string out = tree.root() + "/run.out",
                    err = tree.root() + "/run.err";
  pid_t pid = Spawn(tree, args, out, err);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << MOSVEK_SERVER_BINARY;
    return result;
  }
  if (!WaitExit(pid, timeout, &result.status)) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child and records its status, -9 if SIGKILL ended it. The output read below
    // then covers everything it wrote.
    WaitExit(pid, std::chrono::seconds(10), &result.status);
    ADD_FAILURE() << "server did not exit within the timeout";
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

std::unique_ptr<ServerProcess> ServerProcess::Start(
    const ServerTree& tree, const YamlForPort& yaml,
    const std::vector<std::string>& args) {
  const std::string out = tree.root() + "/server.out",
                    err = tree.root() + "/server.err";
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint16_t port = FreePort();
    // The configuration is built again for each attempt, so a yaml callback that picks further
    // ports gets to choose new ones too.
    tree.WriteFile("conf/server.yml", yaml(port));
    pid_t pid = Spawn(tree, args, out, err);
    if (pid < 0) break;
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // The exit check comes before the connection check, so a server already found dead is not
      // taken for ready because another process answers on its port.
      if (WaitExit(pid, std::chrono::milliseconds(0), &status)) {
        exited = true;
        break;
      }
      if (CanConnect(port)) {
        return std::unique_ptr<ServerProcess>(
            new ServerProcess(pid, port, out, err));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
      ::kill(pid, SIGKILL);
      WaitExit(pid, std::chrono::seconds(10), &status);
      ADD_FAILURE() << "server never accepted connections; stderr:\n"
                    << ReadFile(err);
      return nullptr;
    }
    // The port was taken meanwhile: the server says so and exits; try another.
    if (ReadFile(out).find("Address already in use") != std::string::npos)
      continue;
    // A non-zero exit for any other reason would likely repeat, so it fails at once with stderr as
    // the explanation. An early exit with 0 goes on to the next attempt.
    if (status != 0) {
      ADD_FAILURE() << "server exited with " << status << "; stderr:\n"
                    << ReadFile(err);
      return nullptr;
    }
  }
  ADD_FAILURE() << "server could not be started";
  return nullptr;
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Signal(int sig) const {
  // Once the child has been reaped its pid may belong to another process, so nothing is sent after
  // running_ is cleared.
  if (running_) ::kill(pid_, sig);
}

HttpReply ServerProcess::Post(std::string_view path, const Headers& headers,
                              std::string_view body) const {
  return HttpCall(port_, "POST", path, headers, body);
}

HttpReply ServerProcess::Call(std::string_view method, std::string_view path,
                              const Headers& headers,
                              std::string_view body) const {
  return HttpCall(port_, method, path, headers, body);
}

std::string ServerProcess::Stdout() const { return ReadFile(out_path_); }
std::string ServerProcess::Stderr() const { return ReadFile(err_path_); }

// Reads both files from the start on each poll, so text printed before the call matches as well.
// The files are checked at least once, even with a timeout of 0.
bool ServerProcess::WaitForOutput(std::string_view needle,
                                  std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Stdout().find(needle) != std::string::npos ||
        Stderr().find(needle) != std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// May be called again, and the destructor does so: with running_ false no signal is sent and Wait
// returns the stored status.
int ServerProcess::Stop() {
  Signal(SIGTERM);
  return Wait();
}

int ServerProcess::Wait() {
  if (!running_) return exit_status_;
  running_ = false;
  // The server gets 20 s to end by itself; then SIGKILL forces it, and the status becomes -9
  // instead of an exit code.
  if (!WaitExit(pid_, std::chrono::seconds(20), &exit_status_)) {
    ::kill(pid_, SIGKILL);
    WaitExit(pid_, std::chrono::seconds(10), &exit_status_);
  }
  return exit_status_;
}

void ServerProcess::Kill() {
  if (!running_) return;
  running_ = false;
  ::kill(pid_, SIGKILL);
  // Stores the status, so a later Stop or Wait returns it without waiting again.
  WaitExit(pid_, std::chrono::seconds(10), &exit_status_);
}

}  // namespace e2e
