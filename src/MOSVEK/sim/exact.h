// The base game's figures computed exactly from the reel strips, without
// playing or enumerating grids.
//
// The columns of one base spin are drawn independently (rows, stop, and each
// wild marker's code), so per column the distribution of its window is known
// exactly: which symbols it shows and how often, how many scatters, and the
// expected wild multiplier on it. A symbol's ways win is its pay times the
// product over its columns of (cells holding it or a wild, each wild counted
// at its multiplier), so its expectation is a product of per-column
// expectations times the chance that the next column stops the ways. The hit
// rate needs the joint event "some symbol wins": it is carried column by
// column over the set of symbols still running (at most 2^11 states).
//
// A share `Hit * uRtp` of base spins draws such a grid; the others get the
// losing grid (no ways win; the scatters of one of the columns 0, 2, 4
// removed), which only moves the trigger figures.
//
//   sim::ExactBase e = sim::ComputeExactBase(config::LoadedMaths(), 0.98);
//   if (!e.error.empty()) ...;
//   e.rtp  // the base game's ways return per unit of bet
#ifndef MOSVEK_SRC_MOSVEK_SIM_EXACT_H_
#define MOSVEK_SRC_MOSVEK_SIM_EXACT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/sim/tally.h"

namespace sim {

struct ExactBase {
  std::string error;  // set when the model is outside what is computed
  double uRtp = 1;
  // The share of base spins drawn from the strips (the rest lose).
  long double drawnShare = 0;
  // Return per unit of bet of the base spins' ways wins, in total and by
  // symbol (wild multipliers included).
  long double rtp = 0;
  std::array<long double, kSymbols> perSymbol{};
  // Base spins whose ways win is above 0.
  long double hitRate = 0;
  // Chance of each scatter count on a base spin's image (index = count),
  // and of a trigger (at least minScatter).
  std::vector<long double> scatterCount;
  long double triggerRate = 0;
  // The scatter award the images show (`freeGold`, from the pay table's
  // scatter entry) per base spin; live play does not pay it.
  long double scatterAward = 0;
};

// The figures of `maths`' first reel configuration's base set at return
// factor `uRtp`. REQUIRES: the maths passed the load-time checks.
ExactBase ComputeExactBase(const config::Maths& maths, double uRtp);

// The figures as aligned text lines (12 significant digits), and as one
// JSON object: `return_factor`, `drawn_share`, `rtp`, `per_symbol`,
// `hit_rate`, `scatter_count` (chance per count), `trigger_rate`,
// `scatter_award`.
std::string ExactText(const ExactBase& e, int64_t minScatter);
std::string ExactJson(const ExactBase& e);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_EXACT_H_
