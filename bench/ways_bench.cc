// Time per getWinCards: on typical grids (six columns of 2..7 rows drawn from
// a realistic symbol mix, a few wilds and scatters), on grids drawn from the
// shipped reel sets, and on the worst case (seven rows, wilds of every
// multiplier on every cell from column 1 on). BM_EvaluateWays* time the
// engine core's evaluation (wins counted, no cells listed, the pay table
// laid out as a spin's model has it) on the same typical and worst-case
// grids.
//
//   build/ways/bench/ways_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/shipped_model.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/engine/referee/grid.h"
#include "src/MOSVEK/engine/referee/ways.h"
#include "src/MOSVEK/engine/ways.h"

namespace {

void SetUpTables(config::ReelInfo& reels) {
  config::GameConfigs.WildMul = {2, 3, 5};
  config::OddConfigs.BaseBet = 20;
  config::OddConfigs.Odds.clear();
  for (int64_t s = 1; s <= 11; ++s) {
    for (int64_t n = 3; n <= 6; ++n) config::OddConfigs.Odds[s][n] = s * n;
  }
  for (int64_t s = 13; s <= 15; ++s) config::OddConfigs.Odds[s] = {{6, 100}};
  reels.Wild = {13, 14, 15};
}

json::ImagesItem Image(const std::vector<std::vector<int64_t>>& grid) {
  json::ImagesItem image;
  image.Cards = json::Cards::Empty();
  for (const auto& column : grid)
    image.Cards.push_back(json::List<int64_t>(column));
  return image;
}

// Weights of symbols 1..15: low symbols common, scatter and wilds rare.
std::vector<json::ImagesItem> TypicalImages(size_t n) {
  const std::vector<int> weights = {12, 12, 12, 12, 9, 9, 9, 9,
                                    6,  6,  6,  2,  3, 2, 1};
  std::discrete_distribution<int> symbol(weights.begin(), weights.end());
  std::uniform_int_distribution<int> rows(2, 7);
  std::mt19937_64 gen(42);
  std::vector<json::ImagesItem> images;
  for (size_t i = 0; i < n; ++i) {
    std::vector<std::vector<int64_t>> grid(6);
    for (auto& column : grid) {
      column.resize(rows(gen));
      for (auto& code : column) code = symbol(gen) + 1;
    }
    images.push_back(Image(grid));
  }
  return images;
}

// Evaluates the 256 `images` in turn, one per iteration.
void EvaluateInTurn(benchmark::State& state, const config::ReelInfo& reels,
                    std::vector<json::ImagesItem>& images) {
  size_t i = 0;
  for (auto _ : state) {
    json::ImagesItem& image = images[i++ & 255];
    helper::getWinCards(config::LoadedMaths(), reels, image);
    benchmark::DoNotOptimize(image.WinGold);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetWinCardsTypical(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<json::ImagesItem> images = TypicalImages(256);
  EvaluateInTurn(state, reels, images);
}
BENCHMARK(BM_GetWinCardsTypical);

// Grids drawn with the server's grid generation from the shipped model:
// range 0 the base-game reel set, 1 the raining-wild free-spin set, 2 the
// sticky-wild free-spin set.
void BM_GetWinCardsShippedReels(benchmark::State& state) {
  if (!bench::LoadShippedModel()) {
    state.SkipWithError("shipped configuration not loadable");
    return;
  }
  const config::ReelConfig& model = *config::GetAxisConfig(0).first;
  const int64_t set = state.range(0);
  const config::ReelInfo& reels =
      set == 0 ? model.Normal : model.GetFreeReelInfo(set == 1 ? 2 : 1);
  slots::random::Random random(std::string(slots::random::kDefaultOps), true,
                               true);
  std::vector<json::ImagesItem> images(256);
  for (auto& image : images) {
    image.Cards = helper::GetCard(random, reels, set != 0, set == 1 ? 2 : 1, 4);
  }
  EvaluateInTurn(state, reels, images);
}
BENCHMARK(BM_GetWinCardsShippedReels)->Arg(0)->Arg(1)->Arg(2);

void BM_GetWinCardsWorstCase(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<std::vector<int64_t>> grid(6, {13, 14, 15, 13, 14, 15, 13});
  grid[0] = {1, 2, 3, 13, 14, 15, 4};
  json::ImagesItem image = Image(grid);
  for (auto _ : state) {
    helper::getWinCards(config::LoadedMaths(), reels, image);
    benchmark::DoNotOptimize(image.WinGold);
  }
  state.counters["groups"] = static_cast<double>(image.WinCombo.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetWinCardsWorstCase);

void BM_GetWinCardsAllSameWild(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<std::vector<int64_t>> grid(6, std::vector<int64_t>(7, 13));
  grid[0] = {1, 2, 3, 4, 5, 6, 7};
  json::ImagesItem image = Image(grid);
  for (auto _ : state) {
    helper::getWinCards(config::LoadedMaths(), reels, image);
    benchmark::DoNotOptimize(image.WinGold);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetWinCardsAllSameWild);

// The grid of `image` as the engine core holds it, wilds 13, 14, 15 at
// multipliers 2, 3, 5.
engine::Image CoreImage(const json::ImagesItem& image) {
  engine::Image out;
  out.grid.columns = static_cast<uint8_t>(image.Cards.size());
  out.grid.wildMul = {2, 3, 5};
  for (size_t x = 0; x < image.Cards.size(); ++x) {
    out.grid.rows[x] = static_cast<uint8_t>(image.Cards[x].size());
    for (size_t y = 0; y < image.Cards[x].size(); ++y) {
      out.grid.cells[x][y] = static_cast<uint8_t>(image.Cards[x][y]);
    }
  }
  return out;
}

void BM_EvaluateWaysTypical(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<engine::Image> images;
  for (const json::ImagesItem& image : TypicalImages(256)) {
    images.push_back(CoreImage(image));
  }
  const engine::PayTable pays = engine::PayTableOf(config::OddConfigs);
  size_t i = 0;
  for (auto _ : state) {
    engine::Image& image = images[i++ & 255];
    engine::EvaluateWays(pays, image);
    benchmark::DoNotOptimize(image.win);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateWaysTypical);

void BM_EvaluateWaysWorstCase(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<std::vector<int64_t>> grid(6, {13, 14, 15, 13, 14, 15, 13});
  grid[0] = {1, 2, 3, 13, 14, 15, 4};
  auto image = std::make_unique<engine::Image>(CoreImage(Image(grid)));
  const engine::PayTable pays = engine::PayTableOf(config::OddConfigs);
  for (auto _ : state) {
    engine::EvaluateWays(pays, *image);
    benchmark::DoNotOptimize(image->win);
  }
  state.counters["groups"] = static_cast<double>(image->winCount);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateWaysWorstCase);

}  // namespace

BENCHMARK_MAIN();
