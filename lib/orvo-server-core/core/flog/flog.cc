#include "lib/orvo-server-core/core/flog/flog.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/orvo-server-core/core/flog/console_sink.h"
#include "lib/orvo-server-core/core/flog/internal.h"
#include "lib/orvo-server-core/core/flog/logger.h"
#include "lib/orvo-server-core/core/flog/stack.h"

namespace flog {

namespace {

// The logger installed by set-up; null before it. Installed loggers are
// never freed while the process runs (another thread may still be writing
// through one), only by ResetForTest.
std::atomic<Logger*> g_logger{nullptr};

std::mutex& RetiredMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
// Loggers replaced by a second set-up, kept alive for threads still in them.
std::vector<Logger*>& Retired() {
  static auto* retired = new std::vector<Logger*>;
  return *retired;
}

std::string WorkingDir() {
  std::error_code ec;
  std::string wd = std::filesystem::current_path(ec).string();
  return ec ? std::string() : wd;
}

// Before set-up: tab-separated lines on the standard error stream from info
// on, so library code and tests that never set up still report.
const Logger& FallbackLogger() {
  static const Logger* fallback = [] {
    std::vector<SinkSlot> sinks;
    sinks.push_back(SinkSlot{Level::kInfo, LayoutStyle{'\t', false},
                             OpenConsole("stderr")});
    return new Logger(std::move(sinks), CallerPathSliceIndex(WorkingDir()));
  }();
  return *fallback;
}

const Logger& Current() {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr ? *logger : FallbackLogger();
}

void Install(std::unique_ptr<Logger> logger) {
  Logger* old = g_logger.exchange(logger.release(), std::memory_order_acq_rel);
  if (old != nullptr) {
    std::lock_guard<std::mutex> lock(RetiredMu());
    Retired().push_back(old);
  }
}

void InitWith(const core_conf::LogConfig& cfg, const BuildOptions& options) {
  // Loaded here, at start-up, so that no request pays for it in its first
  // error line.
  LoadSymbolizer();
  Install(BuildLogger(cfg, options));
  FLOG_INFO(options.working_dir);
}

}  // namespace

namespace {

// The level a text names, any letter case; nullopt for other texts.
std::optional<Level> NamedLevel(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"debug", Level::kDebug},   {"info", Level::kInfo},
      {"warn", Level::kWarn},     {"error", Level::kError},
      {"dpanic", Level::kDPanic}, {"panic", Level::kPanic},
      {"fatal", Level::kFatal}};
  for (const auto& [name, level] : kNames) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

}  // namespace

bool IsLevelText(std::string_view text) {
  return text.empty() || NamedLevel(text).has_value();
}

Level ParseLevel(std::string_view text) {
  if (text.empty()) return Level::kInfo;
  return NamedLevel(text).value_or(Level::kDebug);
}

std::string_view LevelText(Level level) {
  static constexpr std::string_view kText[] = {
      "DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL"};
  return kText[static_cast<int>(level)];
}

void InitLoggerWithConfig(const core_conf::LogConfig& cfg) {
  InitWith(cfg, BuildOptions{.working_dir = WorkingDir()});
}

bool Enabled(Level level) { return Current().Enabled(level); }

__attribute__((noinline)) void Emit(Level level, const char* file, int line,
                                    std::string_view message) {
  Current().Log(level, file, line, message, __builtin_return_address(0));
}

void EmitUnlimited(Level level, const char* file, int line,
                   std::string_view message) {
  Current().Log(level, file, line, message, nullptr, /*limited=*/false);
}

void EmitWithoutStack(Level level, const char* file, int line,
                      std::string_view message) {
  Current().Log(level, file, line, message, nullptr, /*limited=*/true,
                /*with_stack=*/false);
}

void Flush() { Current().Flush(); }

std::string FailureText(std::exception_ptr failure) {
  if (failure == nullptr) return "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "unknown failure";
  } catch (...) {
    return "unknown failure";
  }
}

__attribute__((noinline)) void TryCatch(
    const std::function<void()>& exec,
    const std::function<void(std::exception_ptr)>& on_catch) {
  std::exception_ptr failure;
  try {
    exec();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure == nullptr) return;
  // Both traces start at the function that called TryCatch.
  const void* caller = __builtin_return_address(0);
  const Logger& logger = Current();
  if (logger.Enabled(Level::kError)) {
    logger.Log(Level::kError, __FILE__, __LINE__,
               Sprint("执行异常", FailureText(failure)), caller);
  }
  const std::string stack = StackTraceFrom(caller) + "\n";
  std::fwrite(stack.data(), 1, stack.size(), stderr);
  std::fflush(stderr);
  if (on_catch) on_catch(failure);
}

void DingLogCatch(std::string_view, std::string_view, int64_t) {}

namespace internal {

void InitLoggerForTest(const core_conf::LogConfig& cfg,
                       const std::string& working_dir,
                       std::chrono::milliseconds kafka_connect_timeout) {
  InitWith(cfg, BuildOptions{.working_dir = working_dir,
                             .kafka_connect_timeout = kafka_connect_timeout});
}

void ResetForTest() {
  delete g_logger.exchange(nullptr, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(RetiredMu());
  for (Logger* old : Retired()) delete old;
  Retired().clear();
}

}  // namespace internal

}  // namespace flog
