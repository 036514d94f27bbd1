// PROVISIONAL: minimal standard-error sink so other packages can link while
// the real sinks (console layout, rotating file, Kafka) are being built.
#include "lib/orvo-server-core/core/flog/flog.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace flog {

Level ParseLevel(std::string_view) { return Level::kInfo; }
std::string_view LevelText(Level level) {
  static constexpr std::string_view kText[] = {"DEBUG", "INFO",  "WARN", "ERROR",
                                               "DPANIC", "PANIC", "FATAL"};
  return kText[static_cast<int>(level)];
}
void InitLoggerWithConfig(const core_conf::LogConfig&) {}
bool Enabled(Level level) { return level >= Level::kInfo; }
void Emit(Level level, const char* file, int line, std::string_view message) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::cerr << LevelText(level) << '\t' << file << ':' << line << '\t' << message << '\n';
}
void Flush() {}
std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}
void TryCatch(const std::function<void()>& exec,
              const std::function<void(std::exception_ptr)>& on_catch) {
  try {
    exec();
  } catch (...) {
    auto failure = std::current_exception();
    FLOG_ERROR("执行异常", FailureText(failure));
    if (on_catch) on_catch(failure);
  }
}
void DingLogCatch(std::string_view, std::string_view, int64_t) {}

}  // namespace flog
