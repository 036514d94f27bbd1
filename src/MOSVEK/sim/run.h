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

#include <array>
#include <cstddef>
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
  // Base spins played apart, for each free mode that `choose` does not take
  // for every series (see ApartModes), with every won series in that mode.
  int64_t modeSpins = 0;
};

// The free modes (by ModeIndex) whose won series are played apart: those
// `choose` does not take for every series. With kRaining only sticky.
std::vector<size_t> ApartModes(Choose choose);

// Every base spin the spec plays: its own and those played apart.
int64_t AllSpins(const RunSpec& spec);

// The stakes' running figures after each base chunk, for the convergence
// plot: stakes so far, their total win and total squared win.
struct Checkpoint {
  int64_t spins = 0;
  double win = 0;
  double winSquares = 0;
};

struct RunResult {
  Tally total;  // the stakes (with `choose`) and the purchases
  // By ModeIndex, stakes whose every won series was played in that mode:
  // a copy of `total` for the mode `choose` always takes, the stakes played
  // apart for the others (empty without modeSpins).
  std::array<Tally, 2> byMode{};
  std::vector<Checkpoint> convergence;
  double seconds = 0;
};

// Called now and then from the worker threads with the base spins (stakes,
// those played apart included) and the purchases played so far; must be
// thread-safe.
using Progress = std::function<void(int64_t spins, int64_t buys)>;

RunResult Run(const RunSpec& spec, const Progress& progress);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_RUN_H_
