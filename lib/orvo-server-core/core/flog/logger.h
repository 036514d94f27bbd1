// The logger behind the FLOG_* macros: an ordered list of sinks, each with
// its own lowest level and layout style.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_LOGGER_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_LOGGER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/orvo-server-core/core/core_conf/log_config.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/orvo-server-core/core/flog/layout.h"
#include "lib/orvo-server-core/core/flog/repeat_limit.h"
#include "lib/orvo-server-core/core/flog/sink.h"

namespace flog {

// A sink with the lowest level it admits and the style of its lines.
struct SinkSlot {
  Level level = Level::kInfo;
  LayoutStyle style;
  std::unique_ptr<Sink> sink;
};

// Immutable after construction; Log may be called from any thread, the sinks
// serialise their own writes. With a repeat limit, a background thread
// writes the summaries of suppressed lines once a second.
class Logger {
 public:
  // `slice` is the callerPathSliceIndex used for relative source paths.
  // `repeat_limit` > 0 bounds the lines of one kind written per second.
  Logger(std::vector<SinkSlot> sinks, size_t slice, int64_t repeat_limit = 0);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // True when some sink admits `level`.
  bool Enabled(Level level) const {
    return !sinks_.empty() && level >= min_level_;
  }

  // Formats the entry (once per distinct layout style) and writes it to each
  // admitting sink in order. A sink's write error is reported on the standard
  // error stream with the entry's time; the remaining sinks still get the
  // line. `return_address` marks where the caller's stack begins (see
  // StackTraceFrom). Lines beyond the repeat limit are only counted unless
  // `limited` is false (lines that never repeat, such as access lines).
  // `with_stack` false leaves the stack off an error line (an expected
  // failure, such as an address in use, has no stack worth reading).
  void Log(Level level, const char* file, int line, std::string_view message,
           const void* return_address, bool limited = true,
           bool with_stack = true) const;

  void Flush() const;

  // Writes the summaries of the lines suppressed so far (the background
  // thread does this every second).
  void WriteRepeatSummaries() const;

 private:
  void Write(const Entry& entry) const;
  void Tick();

  std::vector<SinkSlot> sinks_;
  size_t slice_;
  Level min_level_;
  std::unique_ptr<RepeatLimiter> limiter_;
  std::mutex tick_mu_;
  std::condition_variable tick_cv_;
  bool stop_ = false;
  std::thread ticker_;
};

struct BuildOptions {
  std::string working_dir;  // decides debug mode and the path cut
  std::chrono::milliseconds kafka_connect_timeout{3000};
};

// Builds the console, file and Kafka sinks that `cfg` asks for, in that
// order. Throws std::runtime_error("connect kafka failed: <error>\n") when the
// Kafka sink is enabled and no broker answers.
std::unique_ptr<Logger> BuildLogger(const core_conf::LogConfig& cfg,
                                    const BuildOptions& options);

// Debug mode: a working directory that does not begin with "/" (a drive
// letter), i.e. a developer's machine.
bool IsDebugMode(std::string_view working_dir);

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_LOGGER_H_
