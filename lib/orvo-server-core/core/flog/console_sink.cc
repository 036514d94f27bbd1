/*
 * Holds one mutex across the write and its flush, so lines from different threads never interleave
 * within this sink, and reports a failure of either step to the caller.
 */
#include "lib/orvo-server-core/core/flog/console_sink.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace flog {

ConsoleSink::~ConsoleSink() {
  if (owned_) std::fclose(out_);
}

bool ConsoleSink::Write(std::string_view line, std::string* error) {
  utils::MutexLock lock(&mu_);
  const size_t n = std::fwrite(line.data(), 1, line.size(), out_);
  if (n != line.size() || std::fflush(out_) != 0) {
    *error = std::strerror(errno);
    // Stdio error flags are sticky; clearing them keeps this failure from marking later lines.
    std::clearerr(out_);
    return false;
  }
  return true;
}

void ConsoleSink::Flush() {
  utils::MutexLock lock(&mu_);
  std::fflush(out_);
}

std::unique_ptr<ConsoleSink> OpenConsole(std::string_view destination) {
  if (destination == "stderr") {
    // Not owned: the destructor must leave the process-wide streams open.
    return std::make_unique<ConsoleSink>(stderr, false);
  }
  if (destination.empty() || destination == "stdout") {
    return std::make_unique<ConsoleSink>(stdout, false);
  }
  std::FILE* f = std::fopen(std::string(destination).c_str(), "a");
  if (f == nullptr) return std::make_unique<ConsoleSink>(stdout, false);
  return std::make_unique<ConsoleSink>(f, true);
}

}  // namespace flog
