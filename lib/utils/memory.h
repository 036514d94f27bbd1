// The process's allocator, seen from the server: which one it is and a way to
// hand its free pages back to the system.
#ifndef MOSVEK_LIB_UTILS_MEMORY_H_
#define MOSVEK_LIB_UTILS_MEMORY_H_

#include <string_view>

namespace utils {

// "jemalloc" when the build links it (the default outside sanitizer builds),
// "glibc" otherwise.
std::string_view AllocatorName();

// Returns the pages the allocator holds free to the system, after a wave of
// freed sessions, so the process shrinks at once: jemalloc purges every
// arena (it would otherwise return them on its own within seconds), glibc
// trims its heaps.
void ReleaseFreeMemory();

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_MEMORY_H_
