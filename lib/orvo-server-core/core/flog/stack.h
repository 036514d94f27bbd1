// Stack traces of the calling thread in the logger's text form:
//
//   flog::(anonymous namespace)::Handle(int)
//   	/srv/src/handle.cc:42
//   main
//   	/srv/src/main.cc:7
//
// innermost frame first, each frame as its function name on one line and a
// tab, source path, ":" and line number on the next ("??" and 0 when the
// binary has no debug information for it). Thread-safe.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_STACK_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_STACK_H_

#include <string>

namespace flog {

// The stack of the calling thread starting at the frame that `return_address`
// returns into, so the logger's own frames are left out. Pass
// __builtin_return_address(0) of the logger's entry function. When that frame
// is not found the whole stack is returned. No trailing line break.
std::string StackTraceFrom(const void* return_address);

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_STACK_H_
