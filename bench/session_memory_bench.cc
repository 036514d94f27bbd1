// Memory an idle session costs: creates 100,000 sessions through a registry
// and reports the resident memory (/proc/self/statm) and the heap in use
// (jemalloc's stats.allocated, or glibc's mallinfo2) they add, per session.
#include <benchmark/benchmark.h>
#include <unistd.h>
#ifdef MOSVEK_WITH_JEMALLOC
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/game/logic/registry.h"
#include "lib/utils/memory.h"

namespace logic {
namespace {

constexpr int kSessions = 100000;

double ResidentBytes() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) {
      pages_resident = 0;
    }
    std::fclose(f);
  }
  return static_cast<double>(pages_resident) * sysconf(_SC_PAGESIZE);
}

double HeapBytes() {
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

void BM_SessionMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto registry = std::make_unique<SlotRegistry>();
    registry->GetSlot("MOSVEK", "0");  // sweeper thread and its stack
    utils::ReleaseFreeMemory();
    const double rss0 = ResidentBytes();
    const double heap0 = HeapBytes();
    for (int i = 1; i <= kSessions; ++i) {
      registry->GetSlot("MOSVEK", std::to_string(100000 + i));
    }
    const double rss1 = ResidentBytes();
    const double heap1 = HeapBytes();
    state.counters["rss_per_session"] = (rss1 - rss0) / kSessions;
    state.counters["heap_per_session"] = (heap1 - heap0) / kSessions;
    state.counters["sizeof_Slot"] = sizeof(Slot);
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace logic

BENCHMARK_MAIN();
