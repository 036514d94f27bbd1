// The text layout shared by every sink: one entry becomes one line
//
//   2024-01-31 13:45:07.123<sep>ERROR<sep>gid: 4711 /srv/src/a.cc:58<sep>msg
//   <stack trace, error level and above only>
//
// where <sep> is a tab, or a single space on a developer's console (which also
// colours the level name). Thread-safe: pure functions over their arguments.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_LAYOUT_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_LAYOUT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace flog {

// How a sink renders an entry.
struct LayoutStyle {
  char separator = '\t';
  bool color = false;  // wraps the level name in a terminal colour code
};

// Everything about one log call that does not depend on the sink.
struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string caller;  // CallerElement(...)
  std::string_view message;
  std::string stack;  // empty below error level
};

// "2024-01-31<between>13<time_sep>45<time_sep>07.123" in local time, or in
// UTC when `utc`.
std::string FormatTime(std::chrono::system_clock::time_point t, bool utc,
                       char between, char time_sep);

// Local time as "2024-01-31 13:45:07.123".
inline std::string FormatLocalTime(std::chrono::system_clock::time_point t) {
  return FormatTime(t, /*utc=*/false, ' ', ':');
}

// The position at which source paths are cut in the caller element, derived
// from the working directory: the last "/src/", else the last "\src\", else
// the last "\lib\", else the length of `working_dir`.
size_t CallerPathSliceIndex(std::string_view working_dir);

// "gid: <tid> ./<path inside the repository>:<line>" for a source of this
// repository, "gid: <tid> <file>:<line>" for another absolute `file`; otherwise
// "gid: <tid> .<file from slice on>:<line>", printing the whole path when the
// cut lies beyond its end. A null `file` gives "undefined".
std::string CallerElement(long tid, const char* file, int line, size_t slice);

// The whole line including its final line break.
std::string FormatLine(const Entry& entry, const LayoutStyle& style);

// A small stable id of the calling thread (the kernel's thread id).
long CurrentThreadId();

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_LAYOUT_H_
