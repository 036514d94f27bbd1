#include "lib/orvo-server-core/core/flog/stack.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

#include <boost/stacktrace/safe_dump_to.hpp>

namespace flog {

namespace {

// Frames captured beyond the limit make room for the logger's own frames,
// which are skipped.
constexpr size_t kCaptureFrames = kMaxStackFrames + 8;

#ifndef MOSVEK_SOURCE_ROOT
#define MOSVEK_SOURCE_ROOT ""
#endif
constexpr std::string_view kSourceRoot = MOSVEK_SOURCE_ROOT;  // ends with '/'

void OnBacktraceError(void*, const char*, int) {}

// One state for the process, created thread-safe: libbacktrace then reads
// the debug information once and shares it between threads.
backtrace_state* State() {
  static backtrace_state* state = backtrace_create_state(
      nullptr, /*threaded=*/1, OnBacktraceError, nullptr);
  return state;
}

struct FrameInfo {
  std::string function;
  std::string file;
  int line = 0;
  bool found = false;
};

// Keeps the innermost (possibly inlined) source line of the address.
int OnPcInfo(void* data, uintptr_t, const char* file, int line, const char*) {
  auto* info = static_cast<FrameInfo*>(data);
  if (info->found || file == nullptr) return 0;
  info->file = file;
  info->line = line;
  info->found = true;
  return 0;
}

// The symbol table's (mangled, fully qualified) name of the function.
void OnSymInfo(void* data, uintptr_t, const char* symbol, uintptr_t,
               uintptr_t) {
  auto* info = static_cast<FrameInfo*>(data);
  if (symbol != nullptr) info->function = symbol;
}

std::string Demangle(const std::string& name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string text(out);
  std::free(out);
  return text;
}

void AppendFrame(std::string& out, const void* return_address) {
  // A return address may already belong to the next source line; the byte
  // before it is part of the call instruction itself.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(return_address) - 1;
  FrameInfo info;
  backtrace_pcinfo(State(), pc, OnPcInfo, OnBacktraceError, &info);
  backtrace_syminfo(State(), pc, OnSymInfo, OnBacktraceError, &info);
  if (!out.empty()) out += '\n';
  out += info.function.empty() ? "??" : Demangle(info.function);
  out += "\n\t";
  std::string scratch;
  out += info.file.empty() ? std::string_view("??")
                           : RepositoryRelative(info.file, &scratch);
  out += ':';
  out += std::to_string(info.line);
}

}  // namespace

void LoadSymbolizer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Asking for one address makes libbacktrace read every table now.
    const auto pc = reinterpret_cast<uintptr_t>(&LoadSymbolizer);
    FrameInfo info;
    backtrace_pcinfo(State(), pc, OnPcInfo, OnBacktraceError, &info);
    backtrace_syminfo(State(), pc, OnSymInfo, OnBacktraceError, &info);
  });
}

__attribute__((noinline)) std::string StackTraceFrom(
    const void* return_address) {
  void* frames[kCaptureFrames];
  // Collects return addresses only (the unwinder, no symbol lookups).
  const size_t n = boost::stacktrace::safe_dump_to(0, frames, sizeof frames);
  size_t first = 0;
  while (first < n && frames[first] != return_address) ++first;
  if (first == n) {
    // Not found: start at our caller.
    const void* own = __builtin_return_address(0);
    for (first = 0; first < n && frames[first] != own; ++first) {
    }
    if (first == n) first = 0;
  }
  std::string out;
  for (size_t i = first; i < n && i < first + kMaxStackFrames; ++i) {
    if (frames[i] == nullptr) break;
    AppendFrame(out, frames[i]);
  }
  return out;
}

std::string_view RepositoryRelative(std::string_view path,
                                    std::string* scratch) {
  if (kSourceRoot.empty() || !path.starts_with(kSourceRoot)) return path;
  *scratch = "./";
  scratch->append(path.substr(kSourceRoot.size()));
  return *scratch;
}

}  // namespace flog
