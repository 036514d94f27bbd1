// The process-wide levelled logger and the recovery wrapper.
//
//   FLOG_WARN("token error", uid, gt);                 // plain form
//   FLOG_ERRORF("gameType error \n %s %s", gt, "MOSVEK");  // formatted form
//   FLOG_INFOLN("RTP", 96.5);                          // line form
//
// Every call formats its line once and hands it to each sink whose level
// admits it (console, rotating file, Kafka). Beyond `Logger.RepeatLimit`
// lines of one kind (level, text and caller) in a second, the rest are
// counted and summed up in one "… repeated N times" line per second. Safe to
// use from any thread; each sink serialises its own writes. Before
// InitLoggerWithConfig runs, lines go to the standard error stream at info
// level and above.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_FLOG_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_FLOG_H_

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "lib/orvo-server-core/core/core_conf/log_config.h"
#include "lib/orvo-server-core/core/flog/format.h"

namespace flog {

enum class Level { kDebug, kInfo, kWarn, kError, kDPanic, kPanic, kFatal };

// "debug", "info", ... in any letter case; empty means info; anything else
// means debug.
Level ParseLevel(std::string_view text);
// True for the texts ParseLevel knows (empty included); any other text is
// read as debug, which set-up should warn about.
bool IsLevelText(std::string_view text);
// "DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL".
std::string_view LevelText(Level level);

// Builds the logger from the `Logger` settings. Throws std::runtime_error
// with "connect kafka failed: <error>\n" when the Kafka sink is enabled and
// no broker answers. REQUIRES: called once, at start-up, before serving.
void InitLoggerWithConfig(const core_conf::LogConfig& cfg);

// True when some sink admits `level`; lets the macros skip formatting.
bool Enabled(Level level);

// Writes one entry. `file` and `line` name the statement that logged.
void Emit(Level level, const char* file, int line, std::string_view message);

// Emit without the repeat limit, for lines that are each unique and must
// all be written (access lines). No stack trace is taken.
void EmitUnlimited(Level level, const char* file, int line,
                   std::string_view message);

// Emit without a stack trace, for failures that are expected in operation
// (an address in use, a store that went away): their stack says nothing.
void EmitWithoutStack(Level level, const char* file, int line,
                      std::string_view message);

// Writes out whatever the sinks buffer.
void Flush();

// Runs `exec`. When an exception escapes it, logs "执行异常" followed by the
// failure at error level, prints the stack trace to the standard error
// stream and calls `on_catch` (when given) with the failure. Returns normally
// unless `on_catch` throws.
void TryCatch(const std::function<void()>& exec,
              const std::function<void(std::exception_ptr)>& on_catch = {});

// The text of a caught failure ("unknown failure" for non-std exceptions).
std::string FailureText(std::exception_ptr failure);

// Alert hook. Does nothing.
void DingLogCatch(std::string_view service, std::string_view message,
                  int64_t t);

}  // namespace flog

#define FLOG_AT_(level, form, ...)                                        \
  do {                                                                    \
    if (::flog::Enabled(level)) {                                         \
      ::flog::Emit(level, __FILE__, __LINE__, ::flog::form(__VA_ARGS__)); \
    }                                                                     \
  } while (0)

// An expected failure: an error line without a stack trace.
#define FLOG_FAILUREF(...)                                                \
  do {                                                                    \
    if (::flog::Enabled(::flog::Level::kError)) {                         \
      ::flog::EmitWithoutStack(::flog::Level::kError, __FILE__, __LINE__, \
                               ::flog::Sprintf(__VA_ARGS__));             \
    }                                                                     \
  } while (0)

#define FLOG_DEBUG(...) FLOG_AT_(::flog::Level::kDebug, Sprint, __VA_ARGS__)
#define FLOG_INFO(...) FLOG_AT_(::flog::Level::kInfo, Sprint, __VA_ARGS__)
#define FLOG_WARN(...) FLOG_AT_(::flog::Level::kWarn, Sprint, __VA_ARGS__)
#define FLOG_ERROR(...) FLOG_AT_(::flog::Level::kError, Sprint, __VA_ARGS__)
#define FLOG_DEBUGF(...) FLOG_AT_(::flog::Level::kDebug, Sprintf, __VA_ARGS__)
#define FLOG_INFOF(...) FLOG_AT_(::flog::Level::kInfo, Sprintf, __VA_ARGS__)
#define FLOG_WARNF(...) FLOG_AT_(::flog::Level::kWarn, Sprintf, __VA_ARGS__)
#define FLOG_ERRORF(...) FLOG_AT_(::flog::Level::kError, Sprintf, __VA_ARGS__)
#define FLOG_INFOLN(...) FLOG_AT_(::flog::Level::kInfo, Sprintln, __VA_ARGS__)

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_FLOG_H_
