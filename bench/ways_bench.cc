// Time per getWinCards: on typical grids (six columns of 2..7 rows drawn from
// a realistic symbol mix, a few wilds and scatters) and on the worst case
// (seven rows, wilds of every multiplier on every cell from column 1 on).
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/MOSVEK/method/helper/ways.h"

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
  for (const auto& column : grid) image.Cards.push_back(json::List<int64_t>(column));
  return image;
}

// Weights of symbols 1..15: low symbols common, scatter and wilds rare.
std::vector<json::ImagesItem> TypicalImages(size_t n) {
  const std::vector<int> weights = {12, 12, 12, 12, 9, 9, 9, 9, 6, 6, 6, 2, 3, 2, 1};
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

void BM_GetWinCardsTypical(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<json::ImagesItem> images = TypicalImages(256);
  size_t i = 0;
  for (auto _ : state) {
    json::ImagesItem& image = images[i++ & 255];
    helper::getWinCards(reels, image);
    benchmark::DoNotOptimize(image.WinGold);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetWinCardsTypical);

void BM_GetWinCardsWorstCase(benchmark::State& state) {
  config::ReelInfo reels;
  SetUpTables(reels);
  std::vector<std::vector<int64_t>> grid(6, {13, 14, 15, 13, 14, 15, 13});
  grid[0] = {1, 2, 3, 13, 14, 15, 4};
  json::ImagesItem image = Image(grid);
  for (auto _ : state) {
    helper::getWinCards(reels, image);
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
    helper::getWinCards(reels, image);
    benchmark::DoNotOptimize(image.WinGold);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetWinCardsAllSameWild);

}  // namespace

BENCHMARK_MAIN();
