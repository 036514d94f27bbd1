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
// items_per_second is the two threads' sum. Between them, to show where a
// stake's time goes: BM_CoreBaseSpin (the core's base spin alone, with the
// draws it makes: `keyed` through the named streams, `other` the helper and
// arranging draws) and BM_DrawGridOnly (drawing a base grid from the model's
// plan of the base reels, as a spin does, wild codes included).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "bench/shipped_model.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/core.h"
#include "src/MOSVEK/sim/player.h"
#include "src/MOSVEK/sim/streams.h"
#include "src/MOSVEK/sim/tally.h"

namespace {

constexpr uint64_t kSeed = 20261218;
constexpr double kBenchBalance = 1e12;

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

// The chunk's draws, counted by kind.
class Counting final {
 public:
  explicit Counting(sim::ChunkStreams& s) : draws_(s) {}
  int64_t Intn(int64_t n, std::string_view k) {
    ++keyed;
    return draws_.Intn(n, k);
  }
  double Float64(std::string_view k) {
    ++keyed;
    return draws_.Float64(k);
  }
  int64_t ProIntn(int64_t n) {
    ++other;
    return draws_.ProIntn(n);
  }
  uint64_t OrderDraw(uint64_t n) {
    ++other;
    return draws_.OrderDraw(n);
  }
  int64_t keyed = 0, other = 0;

 private:
  sim::CoreDraws draws_;
};

// The core's base spins alone, series never started; the draws they make
// are counted on spins of their own before the timed ones (counting every
// draw would keep the core from lending the keyed stream a register copy).
void BM_CoreBaseSpin(benchmark::State& state) {
  if (!bench::LoadShippedModel()) std::abort();
  const auto model = engine::Model::Of(config::LoadedMaths());
  engine::Series series;
  auto image = std::make_unique<engine::Image>();
  constexpr int kCounted = 100000;
  sim::ChunkStreams counted(kSeed + 1, sim::kBaseDomain, 0);
  Counting counting(counted);
  for (int i = 0; i < kCounted; ++i) {
    series = {};
    if (!engine::PlaySpin(*model, {config::kBaseSpin, 1, 0.98}, series,
                          counting, *image)
             .ok()) {
      std::abort();
    }
  }
  sim::ChunkStreams streams(kSeed, sim::kBaseDomain, 0);
  sim::CoreDraws draws(streams);
  for (auto _ : state) {
    series = {};
    benchmark::DoNotOptimize(engine::PlaySpin(
        *model, {config::kBaseSpin, 1, 0.98}, series, draws, *image));
  }
  state.counters["keyed"] = static_cast<double>(counting.keyed) / kCounted;
  state.counters["other"] = static_cast<double>(counting.other) / kCounted;
}
BENCHMARK(BM_CoreBaseSpin);

void BM_DrawGridOnly(benchmark::State& state) {
  if (!bench::LoadShippedModel()) std::abort();
  const auto model = engine::Model::Of(config::LoadedMaths());
  const engine::ReelPlan* plan = model->Plan(
      0, engine::Model::kNormal, config::GetAxisConfig(0).first->Normal);
  if (plan == nullptr) std::abort();
  sim::ChunkStreams streams(kSeed, sim::kBaseDomain, 0);
  sim::CoreDraws draws(streams);
  engine::Grid grid;
  for (auto _ : state) {
    engine::DrawPlannedGrid(draws, *plan, false, 0, 0, grid);
    benchmark::DoNotOptimize(grid);
  }
}
BENCHMARK(BM_DrawGridOnly);

void BM_SimStake(benchmark::State& state) {
  if (!bench::LoadShippedModel()) std::abort();
  sim::ChunkStreams streams(kSeed, sim::kBaseDomain,
                            static_cast<uint64_t>(state.thread_index()));
  slots::random::ThreadGenerators use(streams.pro(), streams.order());
  sim::Player player(streams, sim::Choose::kRaining);
  {
    // A balance that millions of stakes at bet 1 cannot run down.
    logic::Slot& session = player.session();
    std::lock_guard<logic::Slot> lock(session);
    session.Balance.Set(kBenchBalance);
  }
  sim::Tally t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(player.PlayStake(t));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimStake)->UseRealTime()->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
