// Cost of one draw through `Random` with a named key: registry read lock,
// key lookup, the stream's own lock. With two threads each thread draws from
// its own key, so the threads share only the registry's read lock.
#include <benchmark/benchmark.h>

#include <string_view>

#include "lib/slots/random/random.h"

namespace slots::random {
namespace {

std::string_view KeyFor(const benchmark::State& state) {
  return state.thread_index() == 0 ? "ReelAxisCol3" : "ReelAxisRows";
}

void BM_RandomIntn(benchmark::State& state) {
  InitRandom(kStartupKeys);
  Random rnd("", false, true);
  const std::string_view key = KeyFor(state);
  for (auto _ : state) benchmark::DoNotOptimize(rnd.Intn(37, key));
}
BENCHMARK(BM_RandomIntn)->Threads(1)->Threads(2)->UseRealTime();

void BM_RandomFloat64(benchmark::State& state) {
  InitRandom(kStartupKeys);
  Random rnd("", false, true);
  const std::string_view key = KeyFor(state);
  for (auto _ : state) benchmark::DoNotOptimize(rnd.Float64(key));
}
BENCHMARK(BM_RandomFloat64)->Threads(1)->Threads(2)->UseRealTime();

// An unregistered key: the operator's default stream.
void BM_RandomIntnDefaultStream(benchmark::State& state) {
  InitRandom(kStartupKeys);
  Random rnd("", false, true);
  for (auto _ : state) benchmark::DoNotOptimize(rnd.Intn(37, "RealAxisWin"));
}
BENCHMARK(BM_RandomIntnDefaultStream);

// The stream alone, for comparison: its lock and the generator.
void BM_RandItemIntn(benchmark::State& state) {
  RandItem stream(1);
  for (auto _ : state) benchmark::DoNotOptimize(stream.Intn(37));
}
BENCHMARK(BM_RandItemIntn);

}  // namespace
}  // namespace slots::random

BENCHMARK_MAIN();
