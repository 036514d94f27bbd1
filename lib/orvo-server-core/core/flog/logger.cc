/*
 * Builds the sinks from the configuration and passes every entry through them. Log filters by
 * level and repeat limit, then completes the entry; Write formats it and hands it to each
 * admitting sink. With a repeat limit, a ticker thread feeds summaries of suppressed lines into
 * the same Write. The sink list doesn't change after construction, so logging takes no lock here;
 * tick_mu_ guards just the stop flag. The destructor joins the ticker before writing the last
 * summaries.
 */
#include "lib/orvo-server-core/core/flog/logger.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/console_sink.h"
#include "lib/orvo-server-core/core/flog/kafka_sink.h"
#include "lib/orvo-server-core/core/flog/rotating_file.h"
#include "lib/orvo-server-core/core/flog/stack.h"

namespace flog {

namespace {

constexpr LayoutStyle kPlainStyle{'\t', false};
constexpr LayoutStyle kDebugConsoleStyle{' ', true};

// Decides whether two sinks may share one formatted line, so a new LayoutStyle field must be
// compared here too.
bool SameStyle(const LayoutStyle& a, const LayoutStyle& b) {
  return a.separator == b.separator && a.color == b.color;
}

// Writes straight to stderr, since logging the failure would send it back to the sink that failed.
// One fwrite for the whole text keeps reports from different threads from mixing.
void ReportWriteError(const Entry& entry, const std::string& error) {
  const std::string text =
      FormatLocalTime(entry.time) + " write error: " + error + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

SinkSlot ConsoleSlot(const core_conf::LogConfig& cfg, bool debug) {
  SinkSlot slot;
  slot.level = ParseLevel(cfg.Level);
  if (debug) {
    // A developer's console only ever goes to one of the two streams.
    slot.style = kDebugConsoleStyle;
    // In debug mode anything other than "stderr", including a file path, means standard output.
    slot.sink = OpenConsole(cfg.Stdout == "stderr" ? "stderr" : "stdout");
  } else {
    slot.style = kPlainStyle;
    slot.sink = OpenConsole(cfg.Stdout);  // empty: the standard output
  }
  return slot;
}

SinkSlot FileSlot(const core_conf::LogFileConfig& cfg) {
  SinkSlot slot;
  slot.level = ParseLevel(cfg.Level);
  // The file keeps the plain style even in debug mode, so colour codes stay out of it.
  slot.style = kPlainStyle;
  slot.sink = std::make_unique<RotatingFile>(RotatingFileOptions{
      .filename = cfg.Filename,
      .max_bytes = MaxBytes(cfg.MaxSize),
      .max_age_days = cfg.MaxAge,
      .max_backups = cfg.MaxBackups,
      .compress = cfg.Compress,
      .tidy_in_background = true,
      .clock = {},
  });
  return slot;
}

// Throwing here abandons the whole logger; sinks built earlier are released as the exception
// unwinds.
SinkSlot KafkaSlot(const core_conf::LogKafkaConfig& cfg,
                   std::chrono::milliseconds timeout) {
  std::string error;
  std::unique_ptr<LogKafka> kafka = LogKafka::Connect(cfg, timeout, &error);
  if (kafka == nullptr) {
    throw std::runtime_error("connect kafka failed: " + error + "\n");
  }
  SinkSlot slot;
  slot.level = ParseLevel(cfg.Level);
  slot.style = kPlainStyle;
  slot.sink = std::move(kafka);
  return slot;
}

}  // namespace

// min_level_ ends as the lowest level of any sink: a debug console beside an info Kafka sink gives
// debug. The thread starts last because it uses the limiter and the sinks at once.
Logger::Logger(std::vector<SinkSlot> sinks, size_t slice, int64_t repeat_limit)
    : sinks_(std::move(sinks)), slice_(slice), min_level_(Level::kFatal) {
  for (const SinkSlot& s : sinks_) min_level_ = std::min(min_level_, s.level);
  if (repeat_limit > 0 && !sinks_.empty()) {
    limiter_ = std::make_unique<RepeatLimiter>(repeat_limit);
    ticker_ = std::thread([this] { Tick(); });
  }
}

Logger::~Logger() {
  // No ticker means no limiter, so there are no summaries to write.
  if (!ticker_.joinable()) return;
  {
    // Setting the flag under the lock stops the ticker from missing the wake-up between its check
    // and its wait.
    std::lock_guard<std::mutex> lock(tick_mu_);
    stop_ = true;
  }
  tick_cv_.notify_all();
  ticker_.join();
  // Writes what was suppressed since the last tick. After the join no tick can run at the same
  // time.
  WriteRepeatSummaries();
}

void Logger::Tick() {
  std::unique_lock<std::mutex> lock(tick_mu_);
  // wait_for gives false after a second without a stop, which runs the body, and true once stop_
  // is set, which ends the loop. The lock is released while writing, so a slow sink doesn't keep
  // the destructor from setting the flag.
  while (!tick_cv_.wait_for(lock, std::chrono::seconds(1),
                            [this] { return stop_; })) {
    lock.unlock();
    WriteRepeatSummaries();
    lock.lock();
  }
}

// Calls Write directly, so a summary is not itself subject to the repeat limit. File and line are
// those of the suppressed call, but the thread id is that of the thread writing the summary.
void Logger::WriteRepeatSummaries() const {
  if (limiter_ == nullptr) return;
  for (const RepeatLimiter::Summary& s : limiter_->Roll()) {
    metrics::Server()
        .log_suppressed.With({LevelText(s.level)})
        .Inc(static_cast<double>(s.suppressed));
    // The entry's message is a view of this string, which must therefore outlive the call to
    // Write.
    const std::string text = RepeatedText(s.message, s.suppressed);
    Entry entry;
    entry.time = std::chrono::system_clock::now();
    entry.level = s.level;
    entry.caller = CallerElement(CurrentThreadId(), s.file, s.line, slice_);
    entry.message = text;  // the logger's own line: no stack of this thread
    Write(entry);
  }
}

void Logger::Log(Level level, const char* file, int line,
                 std::string_view message, const void* return_address,
                 bool limited, bool with_stack) const {
  // The level check comes before the limiter, so a line no sink wants is not counted as a repeat.
  // The stack is taken last, for entries that will be written.
  if (!Enabled(level)) return;
  if (limited && limiter_ != nullptr &&
      !limiter_->Admit(level, file, line, message)) {
    return;
  }
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.caller = CallerElement(CurrentThreadId(), file, line, slice_);
  entry.message = message;
  if (level >= Level::kError && with_stack) {
    entry.stack = StackTraceFrom(return_address);
  }
  Write(entry);
}

void Logger::Write(const Entry& entry) const {
  const Level level = entry.level;
  // At most two styles exist (plain, and a developer's console).
  std::vector<std::pair<LayoutStyle, std::string>> formatted;
  // Passing Log's check means at least one sink admits the level, so each slot is checked again.
  // With a debug console, a file and Kafka all admitting, the line is formatted twice: once
  // coloured, and once plain for the other two.
  for (const SinkSlot& slot : sinks_) {
    if (level < slot.level) continue;
    auto it = std::find_if(
        formatted.begin(), formatted.end(),
        [&](const auto& f) { return SameStyle(f.first, slot.style); });
    if (it == formatted.end()) {
      formatted.emplace_back(slot.style, FormatLine(entry, slot.style));
      // emplace_back may move the elements, so the iterator is taken afresh.
      it = formatted.end() - 1;
    }
    std::string error;
    if (!slot.sink->Write(it->second, &error)) ReportWriteError(entry, error);
  }
}

void Logger::Flush() const {
  for (const SinkSlot& slot : sinks_) slot.sink->Flush();
}

// An empty directory also counts as debug mode, as it has no leading slash.
bool IsDebugMode(std::string_view working_dir) {
  return !working_dir.starts_with('/');
}

std::unique_ptr<Logger> BuildLogger(const core_conf::LogConfig& cfg,
                                    const BuildOptions& options) {
  const bool debug = IsDebugMode(options.working_dir);
  std::vector<SinkSlot> sinks;
  // The order here is the order of writing: the console and file have a line before a synchronous
  // Kafka send can hold up the caller.
  sinks.push_back(ConsoleSlot(cfg, debug));
  if (cfg.LogFileConfig.Enable) sinks.push_back(FileSlot(cfg.LogFileConfig));
  if (cfg.LogKafkaConfig.Enable) {
    sinks.push_back(
        KafkaSlot(cfg.LogKafkaConfig, options.kafka_connect_timeout));
  }
  return std::make_unique<Logger>(std::move(sinks),
                                  CallerPathSliceIndex(options.working_dir),
                                  cfg.RepeatLimit);
}

}  // namespace flog
