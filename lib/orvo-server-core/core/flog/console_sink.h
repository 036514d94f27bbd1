// The console destination: the standard output, the standard error stream or
// an append-only file.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_CONSOLE_SINK_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_CONSOLE_SINK_H_

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "lib/orvo-server-core/core/flog/sink.h"
#include "lib/utils/mutex.h"

namespace flog {

// Writes each line to a stdio stream and flushes it at once, so log lines
// keep their order relative to other output on the same stream. Thread-safe.
class ConsoleSink : public Sink {
 public:
  // Takes ownership of `out` (closing it on destruction) when `owned`.
  ConsoleSink(std::FILE* out, bool owned) : out_(out), owned_(owned) {}
  ~ConsoleSink() override;
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  bool Write(std::string_view line, std::string* error) override;
  void Flush() override;

 private:
  utils::Mutex mu_;
  std::FILE* const out_ PT_GUARDED_BY(mu_);
  const bool owned_;
};

// "stdout" and "stderr" name those streams; an empty text means the standard
// output; any other text is a file opened for appending (created when
// missing), and the standard output when it cannot be opened.
std::unique_ptr<ConsoleSink> OpenConsole(std::string_view destination);

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_CONSOLE_SINK_H_
