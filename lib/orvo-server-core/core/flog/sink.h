// The destination interface the logger writes formatted lines to.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_SINK_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_SINK_H_

#include <string>
#include <string_view>

namespace flog {

// A place log lines go to. Implementations are thread-safe: each one
// serialises its own writes, so lines from different threads never
// interleave within a sink.
class Sink {
 public:
  virtual ~Sink() = default;

  // Writes one whole line (its final line break included) before returning.
  // On failure returns false and sets *error to a short description.
  virtual bool Write(std::string_view line, std::string* error) = 0;

  // Writes out anything buffered.
  virtual void Flush() {}
};

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_SINK_H_
