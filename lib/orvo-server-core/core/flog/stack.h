// Stack traces of the calling thread in the logger's text form:
//
//   flog::(anonymous namespace)::Handle(int)
//   	./src/handle.cc:42
//   main
//   	./src/main.cc:7
//
// innermost frame first, each frame as its function name on one line and a
// tab, source path, ":" and line number on the next ("??" and 0 when the
// binary has no debug information for it). Paths inside this repository are
// written relative to it ("./src/..."), as in the caller element; others
// (system headers) stay absolute.
//
// One symbol table serves every thread. It is loaded by LoadSymbolizer at
// start-up (the logger's set-up calls it), so no request thread pays the
// few hundred milliseconds of reading the debug information. Thread-safe.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_STACK_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_STACK_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace flog {

// At most this many frames are written per trace.
inline constexpr size_t kMaxStackFrames = 16;

// Reads the executable's symbols and line tables now (once per process).
void LoadSymbolizer();

// The stack of the calling thread starting at the frame that `return_address`
// returns into, so the logger's own frames are left out. Pass
// __builtin_return_address(0) of the logger's entry function. When that frame
// is not found the stack from the caller of this function is returned. At
// most kMaxStackFrames frames; no trailing line break.
std::string StackTraceFrom(const void* return_address);

// `path` relative to the repository the binary was built from ("./src/a.cc"),
// or unchanged when it lies outside it.
std::string_view RepositoryRelative(std::string_view path,
                                    std::string* scratch);

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_STACK_H_
