#include "lib/orvo-server-core/core/flog/stack.h"

#include <boost/stacktrace.hpp>

namespace flog {

namespace {

constexpr size_t kMaxFrames = 64;

void AppendFrame(std::string& out, const boost::stacktrace::frame& frame) {
  // Every recorded address is a return address, which may already belong to
  // the next source line (or an inlined function after the call); the byte
  // before it is part of the call instruction itself.
  const boost::stacktrace::frame call(
      static_cast<const char*>(frame.address()) - 1);
  const std::string name = call.name();
  const std::string file = call.source_file();
  if (!out.empty()) out += '\n';
  out += name.empty() ? "??" : name;
  out += "\n\t";
  out += file.empty() ? "??" : file;
  out += ':';
  out += std::to_string(call.source_line());
}

}  // namespace

std::string StackTraceFrom(const void* return_address) {
  const boost::stacktrace::stacktrace trace(0, kMaxFrames);
  const auto& frames = trace.as_vector();
  size_t first = 0;
  while (first < frames.size() && frames[first].address() != return_address) {
    ++first;
  }
  if (first == frames.size()) first = 0;
  std::string out;
  for (size_t i = first; i < frames.size(); ++i) AppendFrame(out, frames[i]);
  return out;
}

}  // namespace flog
