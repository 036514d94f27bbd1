// Memory an idle session costs: creates 100,000 sessions through a registry
// and reports the resident memory (/proc/self/statm) and the heap in use
// (jemalloc's stats.allocated, or glibc's mallinfo2) they add, per session.
//
// And what sweeping 300,000 idle sessions costs the requests meanwhile: a
// prober thread takes the sessions of 512 live players in turn (every shard
// holds some), and the longest take while the sweep runs is set against the
// longest in as long a time without one; resident memory is read before and
// after the sweep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_probe.h"
#include "lib/game/logic/manual_pacer.h"
#include "lib/game/logic/registry.h"
#include "lib/utils/memory.h"

namespace logic {
namespace {

using bench::HeapBytes;
using bench::ResidentBytes;

constexpr int kSessions = 100000;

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

using Clock = std::chrono::steady_clock;

// Players still playing while the others are swept: enough keys that every
// shard of the registry holds some.
constexpr int kLivePlayers = 512;

std::string LiveUid(int i) { return "live" + std::to_string(i); }

// Takes the live players' sessions in turn until `stop`; returns the longest
// take.
Clock::duration Probe(SlotRegistry& registry, const std::atomic<bool>& stop) {
  std::vector<std::string> uids;
  for (int i = 0; i < kLivePlayers; ++i) uids.push_back(LiveUid(i));
  Clock::duration longest{};
  for (size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
    const auto start = Clock::now();
    registry.GetSlot("MOSVEK", uids[i % uids.size()]);
    longest = std::max(longest, Clock::now() - start);
  }
  return longest;
}

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void BM_SweepIdleSessions(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int64_t> now{1000};
    auto owned = std::make_unique<logic::ManualPacer>();
    logic::ManualPacer* pacer = owned.get();
    auto registry = std::make_unique<SlotRegistry>(
        [&now] { return now.load(); }, std::move(owned));
    registry->GetSlot("MOSVEK", LiveUid(0));  // starts the sweeper
    pacer->WaitForPauses(1);                  // after its first sweep
    utils::ReleaseFreeMemory();
    const double rss_empty = ResidentBytes();
    for (int i = 1; i <= sessions; ++i) {
      registry->GetSlot("MOSVEK", std::to_string(100000 + i));
    }
    utils::ReleaseFreeMemory();
    const double rss_full = ResidentBytes();
    now = 1000 + SlotRegistry::kIdleSeconds + 1;  // all idle but the live
    for (int i = 0; i < kLivePlayers; ++i) {
      registry->GetSlot("MOSVEK", LiveUid(i));
    }

    std::atomic<bool> stop{false};
    Clock::duration quiet{}, sweeping{};
    // As long without a sweep as the sweep itself takes (measured first).
    pacer->Step();  // the pause after the first sweep ends
    std::thread prober([&] { sweeping = Probe(*registry, stop); });
    const auto sweep_start = Clock::now();
    pacer->Step();  // the rest ends: the second sweep runs, then pauses
    const auto sweep_time = Clock::now() - sweep_start;
    stop = true;
    prober.join();
    const double rss_swept = ResidentBytes();
    stop = false;
    std::thread baseline([&] { quiet = Probe(*registry, stop); });
    std::this_thread::sleep_for(sweep_time);
    stop = true;
    baseline.join();

    state.counters["sessions_left"] = static_cast<double>(registry->size());
    state.counters["sweep_ms"] = Micros(sweep_time) / 1000;
    state.counters["longest_take_us_sweeping"] = Micros(sweeping);
    state.counters["longest_take_us_quiet"] = Micros(quiet);
    state.counters["rss_MB_empty"] = rss_empty / 1e6;
    state.counters["rss_MB_full"] = rss_full / 1e6;
    state.counters["rss_MB_swept"] = rss_swept / 1e6;
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SweepIdleSessions)
    ->Arg(300000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace logic

BENCHMARK_MAIN();
