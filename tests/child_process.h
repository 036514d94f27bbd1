// A program run by a test as a process of its own (an archiver, a replay),
// its standard output and error appended to a file, killed with the object.
//
//   e2e::ChildProcess a({"/path/to/mosvek-archiver", "--exit-when-idle"},
//                       dir + "/archiver.log");
//   EXPECT_EQ(a.Wait(std::chrono::seconds(60)), 0) << a.Log();
//
// Objects are meant for one test thread.
#ifndef MOSVEK_TESTS_CHILD_PROCESS_H_
#define MOSVEK_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
 public:
  // Starts `argv` (its first entry the program's path).
  ChildProcess(std::vector<std::string> argv, std::string log);
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Kills it at once (SIGKILL), as a crash would, and waits.
  void Kill();
  // The exit status once it has ended by itself within `limit` (128 + the
  // signal when one ended it); -1 when it has not (it is killed then).
  int Wait(std::chrono::milliseconds limit);
  // What it wrote so far.
  std::string Log() const;

 private:
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace e2e

#endif  // MOSVEK_TESTS_CHILD_PROCESS_H_
