/*
 * Turns one log call into text. CallerPathSliceIndex derives a cut position from the working
 * directory, CallerElement uses it to shorten a source path, and FormatLine joins time, level,
 * caller, message and stack into the final line. Apart from a thread id cached per thread, nothing
 * is kept between calls, so no locking is needed.
 */
#include "lib/orvo-server-core/core/flog/layout.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "lib/orvo-server-core/core/flog/stack.h"

namespace flog {

std::string FormatTime(std::chrono::system_clock::time_point t, bool utc,
                       char between, char time_sep) {
  using namespace std::chrono;
  const auto since_epoch = t.time_since_epoch();
  // Rounding down keeps the milliseconds within 0 to 999 even before 1970: -1 ms becomes second -1
  // plus 999 ms, where truncation would give a negative remainder.
  const auto secs = floor<seconds>(since_epoch);
  const long millis = static_cast<long>(
      duration_cast<milliseconds>(since_epoch - secs).count());
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (utc) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d%c%02d%c%02d.%03ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, between,
                tm.tm_hour, time_sep, tm.tm_min, time_sep, tm.tm_sec, millis);
  return buf;
}

size_t CallerPathSliceIndex(std::string_view working_dir) {
  // Marker order outranks position: "D:\src\x\lib\y" gives 2, from "\src\", although "\lib\" comes
  // later. The index points at the marker's leading separator, which therefore stays in the
  // shortened path.
  for (std::string_view marker : {"/src/", "\\src\\", "\\lib\\"}) {
    const size_t pos = working_dir.rfind(marker);
    if (pos != std::string_view::npos) return pos;
  }
  return working_dir.size();
}

std::string CallerElement(long tid, const char* file, int line, size_t slice) {
  if (file == nullptr) return "undefined";
  std::string_view path(file);
  std::string out = "gid: " + std::to_string(tid) + " ";
  std::string scratch;
  if (path.starts_with('/')) {
    // Sources of this repository are named relative to it, so lines do not
    // depend on where the binary was built.
    path = RepositoryRelative(path, &scratch);
  } else {
    // The dot stands for the part cut off: "C:/game/src/mosvek/main" with slice 7 becomes
    // "./src/mosvek/main".
    out += '.';
    // A working directory deeper than the source path would cut past its
    // end; the whole path is still worth printing.
    if (slice <= path.size()) path.remove_prefix(slice);
  }
  out += path;
  out += ':';
  out += std::to_string(line);
  return out;
}

namespace {

// Terminal colours for a developer's console: magenta, blue, yellow, red.
std::string_view ColorCode(Level level) {
  switch (level) {
    case Level::kDebug:
      return "\x1b[35m";
    case Level::kInfo:
      return "\x1b[34m";
    case Level::kWarn:
      return "\x1b[33m";
    // Error and the levels above it share red.
    default:
      return "\x1b[31m";
  }
}

}  // namespace

std::string FormatLine(const Entry& entry, const LayoutStyle& style) {
  std::string out = FormatLocalTime(entry.time);
  // The extra 32 bytes cover separators, level name, colour codes and line breaks, which need at
  // most 20. It is a size hint, not a limit.
  out.reserve(out.size() + entry.caller.size() + entry.message.size() +
              entry.stack.size() + 32);
  out += style.separator;
  if (style.color) {
    out += ColorCode(entry.level);
    out += LevelText(entry.level);
    out += "\x1b[0m";
  } else {
    out += LevelText(entry.level);
  }
  out += style.separator;
  out += entry.caller;
  out += style.separator;
  out += entry.message;
  if (!entry.stack.empty()) {
    out += '\n';
    out += entry.stack;
  }
  out += '\n';
  return out;
}

long CurrentThreadId() {
  // The system call runs once per thread; later calls read the cached id.
  thread_local const long tid = static_cast<long>(::syscall(SYS_gettid));
  return tid;
}

}  // namespace flog
