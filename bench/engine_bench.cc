// Speed of the spin engine on the shipped model, drawing through the named,
// locked random streams exactly as the server does.
//
//   build/engine/bench/engine_bench --benchmark_filter=Spin
//   build/engine/bench/engine_bench --benchmark_filter=Simulation   # 10M spins
#include <benchmark/benchmark.h>

#include <string>

#include "bench/shipped_model.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/referee/spin_image.h"
#include "src/MOSVEK/test/simulation.h"

namespace {

void setUp() {
  if (!bench::LoadShippedModel()) std::abort();
}

slots::random::Random streams() {
  return slots::random::Random(std::string(slots::random::kDefaultOps), true,
                               true);
}

// One complete base spin image, as the state machine asks for it (the
// caller lets each image go, so the thread rebuilds it in place).
void BM_BaseSpinImage(benchmark::State& state) {
  setUp();
  slots::random::Random rnd = streams();
  const config::ReelInfo& reels = config::GetAxisConfig(0).first->Normal;
  const helper::StickyWilds none = helper::StickyWilds::Empty();
  for (auto _ : state) {
    auto res = helper::GetSpinImage(rnd, config::LoadedMaths(), 0.98, reels,
                                    false, 2, 0, none);
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaseSpinImage);

// The same reusing one image's storage (the simulation's loop).
void BM_BaseSpinImageReused(benchmark::State& state) {
  setUp();
  slots::random::Random rnd = streams();
  const config::ReelInfo& reels = config::GetAxisConfig(0).first->Normal;
  const helper::StickyWilds none = helper::StickyWilds::Empty();
  helper::StickyWilds keep;
  json::ImagesItem img;
  for (auto _ : state) {
    bool won = helper::BuildSpinImage(rnd, config::LoadedMaths(), 1.0, reels,
                                      false, 2, 0, none, img, keep);
    benchmark::DoNotOptimize(won);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaseSpinImageReused);

// A whole start-up run (base spins and their free games) per iteration;
// items per second are base spins per second.
void BM_SimulationRun(benchmark::State& state) {
  setUp();
  slots::random::Random rnd = streams();
  for (auto _ : state) {
    test::RunTotals t =
        test::PlayRun(rnd, {state.range(0), state.range(1), 0, 1.0});
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SimulationRun)
    ->Args({10000000, 2})
    ->Args({10000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
