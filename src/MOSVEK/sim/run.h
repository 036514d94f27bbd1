// A simulation run: the base spins and purchases split into fixed chunks,
// each played by a fresh player on streams of its own (seed, chunk), spread
// over threads, and merged in chunk order.
//
//   sim::RunSpec spec{.seed = 42, .spins = 10000000, .buys = 0, .threads = 2};
//   sim::RunResult r = sim::Run(spec, {});
//   // r.total.stakes.Mean() is the return per unit of stake
//
// REQUIRES: the game configuration is loaded and playable.
#ifndef MOSVEK_SRC_MOSVEK_SIM_RUN_H_
#define MOSVEK_SRC_MOSVEK_SIM_RUN_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "src/MOSVEK/sim/player.h"
#include "src/MOSVEK/sim/tally.h"

namespace sim {

// Base spins per chunk, and purchases per chunk. Part of what a seed means:
// changing them changes every figure of a seed.
inline constexpr int64_t kChunkSpins = 10000;
inline constexpr int64_t kChunkBuys = 500;

struct RunSpec {
  uint64_t seed = 0;
  int64_t spins = 0;  // base spins (stakes)
  int64_t buys = 0;   // purchases per free mode
  int threads = 1;
  Choose choose = Choose::kRaining;
};

// The stakes' running figures after each base chunk, for the convergence
// plot: stakes so far, their total win and total squared win.
struct Checkpoint {
  int64_t spins = 0;
  double win = 0;
  double winSquares = 0;
};

struct RunResult {
  Tally total;
  std::vector<Checkpoint> convergence;
  double seconds = 0;
};

// Called now and then from the worker threads with the base spins (stakes)
// and the purchases played so far; must be thread-safe.
using Progress = std::function<void(int64_t spins, int64_t buys)>;

RunResult Run(const RunSpec& spec, const Progress& progress);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_RUN_H_
