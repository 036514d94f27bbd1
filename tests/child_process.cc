/*
 * Forks and execs a program with its output sent to the log, then reaps it through Wait or Kill.
 * Both set pid_ to -1 after reaping, so the destructor's Kill does not signal a number the system
 * may have reused.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string log)
    : log_(std::move(log)) {
  pid_ = ::fork();
  if (pid_ == 0) {
    const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> c;
    for (std::string& a : argv) c.push_back(a.data());
    // execv finds the end of the arguments by this null entry.
    c.push_back(nullptr);
    ::execv(c[0], c.data());
    ::_exit(127);
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A process ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached at once when limit is zero.
  Kill();
  return -1;
}

std::string ChildProcess::Log() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace e2e
