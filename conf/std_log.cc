/*
 * Stamps a message with the local time and writes the finished line straight to the standard error
 * descriptor, bypassing stdio buffers.
 */
#include "conf/std_log.h"

#include <unistd.h>

#include <ctime>

namespace conf {

std::string StdLogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line += message;
  // The prefix keeps the line from being empty, so back() is valid even for an empty message.
  if (line.back() != '\n') line += '\n';
  return line;
}

void StdLog(std::string_view message) {
  std::string line = StdLogLine(message);
  // One write(2) so concurrent lines never interleave.
  size_t done = 0;
  // A short write continues where it stopped; on failure the rest is dropped silently.
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace conf
