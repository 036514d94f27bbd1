// The simulator's speed on the shipped model beside the floor of its random
// draws, both with the chunk streams' generator (xoshiro256**), so that their
// ratio holds on any machine.
//
//   build/engine/bench/sim_bench --benchmark_repetitions=5
//
// BM_DrawFloor makes only the draws of a base spin: one Float64, then a row
// count and a stop for each of the six columns. BM_SimStake plays whole
// stakes (a base spin and every free spin it wins) with sim::Player, on one
// and on two threads, each thread its own player and streams; with two,
// items_per_second is the two threads' sum.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "bench/shipped_model.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/sim/player.h"
#include "src/MOSVEK/sim/streams.h"
#include "src/MOSVEK/sim/tally.h"

namespace {

constexpr uint64_t kSeed = 20261218;

void BM_DrawFloor(benchmark::State& state) {
  if (!bench::LoadShippedModel()) std::abort();
  const config::ReelInfo& reels = config::GetAxisConfig(0).first->Normal;
  std::array<int64_t, 6> lengths{};
  for (size_t x = 0; x < lengths.size(); ++x) {
    lengths[x] = static_cast<int64_t>(reels.Reel[x].size());
  }
  const int64_t rows = reels.RowWeightTotal;
  sim::ChunkStreams streams(kSeed, sim::kBaseDomain, 0);
  sim::CoreDraws draws(streams);
  for (auto _ : state) {
    double u = draws.Float64("");
    int64_t sum = 0;
    for (const int64_t length : lengths) {
      sum += draws.Intn(rows, "");
      sum += draws.Intn(length, "");
    }
    benchmark::DoNotOptimize(u);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFloor);

void BM_SimStake(benchmark::State& state) {
  if (!bench::LoadShippedModel()) std::abort();
  sim::ChunkStreams streams(kSeed, sim::kBaseDomain,
                            static_cast<uint64_t>(state.thread_index()));
  slots::random::ThreadGenerators use(streams.pro(), streams.order());
  sim::Player player(streams, sim::Choose::kRaining);
  sim::Tally t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(player.PlayStake(t));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimStake)->UseRealTime()->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
