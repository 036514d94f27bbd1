// What a benchmark reads of the process's memory: resident pages
// (/proc/self/statm) and the heap in use (jemalloc's stats.allocated, or
// glibc's mallinfo2).
#ifndef MOSVEK_BENCH_MEMORY_PROBE_H_
#define MOSVEK_BENCH_MEMORY_PROBE_H_

#include <unistd.h>
#ifdef MOSVEK_WITH_JEMALLOC
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdio>

namespace bench {

inline double ResidentBytes() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) {
      pages_resident = 0;
    }
    std::fclose(f);
  }
  return static_cast<double>(pages_resident) * sysconf(_SC_PAGESIZE);
}

inline double HeapBytes() {
#ifdef MOSVEK_WITH_JEMALLOC
  uint64_t epoch = 1;  // refreshes the statistics
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t allocated = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return 0;
  return static_cast<double>(allocated);
#else
  return static_cast<double>(mallinfo2().uordblks);
#endif
}

}  // namespace bench

#endif  // MOSVEK_BENCH_MEMORY_PROBE_H_
