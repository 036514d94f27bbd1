// Small, hand-checkable configurations and a seeded random source for the
// engine's tests. Test-only: never linked into the server.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_ENGINE_FIXTURE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_ENGINE_FIXTURE_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace engine_fixture {

// A deterministic IRandom for property tests (not thread-safe).
class SeededRandom : public slots::random::IRandom {
 public:
  explicit SeededRandom(uint64_t seed) : gen_(seed) {}
  int64_t Intn(int64_t n, std::string_view) override {
    return std::uniform_int_distribution<int64_t>(0, n - 1)(gen_);
  }
  double Float64(std::string_view) override {
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen_);
  }

 private:
  std::mt19937_64 gen_;
};

// A reel set with the given strips, every stop weighted 1, `rowWeight` for
// the heights, wild codes 13, 14, 15 weighted `wildWeight`, derived totals
// computed.
inline config::ReelInfo MakeReels(std::vector<std::vector<int64_t>> strips,
                                  std::vector<int64_t> rowWeight = {0, 1},
                                  std::vector<int64_t> wildWeight = {1, 1, 1}) {
  config::ReelInfo r;
  r.Hit = 1;
  r.Reel = std::move(strips);
  for (const auto& s : r.Reel)
    r.ReelWeight.push_back(std::vector<int64_t>(s.size(), 1));
  r.Wild = {13, 14, 15};
  r.WildWeight = std::move(wildWeight);
  r.RowWeight = std::move(rowWeight);
  config::updateReelWeight(r);
  return r;
}

// Six strips of one symbol each.
inline std::vector<std::vector<int64_t>> Uniform(int64_t c0, int64_t c1,
                                                 int64_t c2, int64_t c3,
                                                 int64_t c4, int64_t c5,
                                                 size_t len = 10) {
  std::vector<std::vector<int64_t>> s;
  for (int64_t c : {c0, c1, c2, c3, c4, c5})
    s.push_back(std::vector<int64_t>(len, c));
  return s;
}

// Installs the process-wide records the engine reads: minScatter 4, wild
// multipliers 2, 3, 5, a pay table (symbols 1..11 pay count*(symbol) for
// 3..6 columns, wilds nothing, the scatter 7/20/50 for 4/5/6), baseBet 20,
// and both reel configurations with `normal` as every reel set.
inline void Install(const config::ReelInfo& normal) {
  config::GameConfigs = {};
  config::GameConfigs.MinScatter = 4;
  config::GameConfigs.WildMul = {2, 3, 5};
  config::GameConfigs.ScatterSticky = {{0, 5}, {4, 8}, {5, 10}, {6, 12}};
  config::GameConfigs.ScatterRain = {{0, 6}, {4, 10}, {5, 12}, {6, 15}};
  config::OddConfigs = {};
  config::OddConfigs.BaseBet = 20;
  for (int64_t s = 1; s <= 11; ++s) {
    for (int64_t n = 3; n <= 6; ++n) config::OddConfigs.Odds[s][n] = s * n;
  }
  config::OddConfigs.Odds[12] = {{4, 7}, {5, 20}, {6, 50}};
  config::ReelConfigs.clear();
  for (int i = 0; i < 2; ++i) {
    auto rc = std::make_shared<config::ReelConfig>();
    rc->Normal = normal;
    rc->FreeSticky = normal;
    rc->FreeRain = normal;
    rc->BuyFreeSpinScatterWeight = {1, 1, 1};
    rc->BuyFreeSpinScatterWeightTotal = 3;
    config::ReelConfigs.push_back(rc);
  }
}

// Loads the repository's shipped model (config/mosvek) through the real
// loader, wherever the test runs from.
inline utils::Status LoadShippedModel() {
  const std::string here = __FILE__;
  return config::InitFromDir(
      here.substr(0, here.rfind("src/MOSVEK/engine/referee/")) +
      "config/mosvek");
}

// A grid from its columns.
inline json::Cards Grid(std::vector<std::vector<int64_t>> columns) {
  json::Cards g = json::Cards::Empty();
  for (auto& c : columns) g.push_back(json::List<int64_t>(std::move(c)));
  return g;
}

inline std::vector<std::vector<int64_t>> Plain(const json::Cards& g) {
  std::vector<std::vector<int64_t>> out;
  for (const auto& c : g) out.emplace_back(c.begin(), c.end());
  return out;
}

}  // namespace engine_fixture

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_ENGINE_FIXTURE_H_
