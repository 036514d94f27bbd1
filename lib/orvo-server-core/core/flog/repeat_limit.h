// Bounds how often one kind of log line is written: the first `per_second`
// lines of a kind (same level, text and caller) in each window are
// admitted, the rest only counted; Roll ends the window and hands back one
// summary per kind that had lines counted, the way sampling loggers do.
//
//   flog::RepeatLimiter limiter(10);
//   if (limiter.Admit(level, __FILE__, __LINE__, text)) Write(...);
//   // once a second:
//   for (const auto& s : limiter.Roll()) Write(s.message + " … repeated N
//   times");
//
// Thread-safe; Admit takes one of several shard locks for a map lookup.
// At most kMaxKinds kinds are tracked between two rolls; lines of further
// kinds are admitted untracked.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_REPEAT_LIMIT_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_REPEAT_LIMIT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace flog {

class RepeatLimiter {
 public:
  static constexpr size_t kShards = 16;
  static constexpr size_t kMaxKinds = 4096;

  // REQUIRES: per_second > 0.
  explicit RepeatLimiter(int64_t per_second);

  bool Admit(Level level, const char* file, int line, std::string_view message);

  struct Summary {
    Level level;
    const char* file;
    int line;
    std::string message;
    int64_t suppressed;
  };
  // Summaries of the window that ends now, then a fresh window.
  std::vector<Summary> Roll();

 private:
  struct Kind {
    Level level;
    const char* file;
    int line;
    int64_t seen = 0;  // in this window
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Kind> kinds;  // key: caller, level, text
  };

  const int64_t per_second_;
  std::unique_ptr<Shard[]> shards_;
};

// The summary's text: "<message> … repeated <n> times".
std::string RepeatedText(std::string_view message, int64_t n);

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_REPEAT_LIMIT_H_
