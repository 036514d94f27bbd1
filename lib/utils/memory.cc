/*
 * Reports and trims the allocator picked at build time; MOSVEK_WITH_JEMALLOC decides which pair of
 * functions is compiled.
 */
#include "lib/utils/memory.h"

#ifdef MOSVEK_WITH_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <string>
#else
#include <malloc.h>
#endif

namespace utils {

#ifdef MOSVEK_WITH_JEMALLOC

std::string_view AllocatorName() { return "jemalloc"; }

void ReleaseFreeMemory() {
  // Built once; the all-arenas index is a number that must be spelled inside the name.
  static const std::string purge =
      "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
  mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
}

#else

std::string_view AllocatorName() { return "glibc"; }

void ReleaseFreeMemory() { ::malloc_trim(0); }

#endif

}  // namespace utils
