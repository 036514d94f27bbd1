// The simulator's report: the figures of a run, as text for people and as
// JSON for tools (the plots). Every figure is per unit of bet: `rtp` 0.9613
// is 96.13 %, wins are multiples of the bet. A base spin's win includes the
// whole free-spin series it triggers.
#ifndef MOSVEK_SRC_MOSVEK_SIM_REPORT_H_
#define MOSVEK_SRC_MOSVEK_SIM_REPORT_H_

#include <cstdint>
#include <string>

#include "src/MOSVEK/sim/run.h"

namespace sim {

// What the report says about a run besides its tally.
struct RunInfo {
  uint64_t seed = 0;
  int threads = 1;
  int64_t buys = 0;  // purchases per mode asked for
};

// The half-width factor of a 99 % two-sided normal interval.
inline constexpr double kZ99 = 2.5758293035489004;

// The JSON report: one object with the names `seed`, `spins`, `threads`,
// `seconds`, `spins_per_second`, `rtp`, `rtp_ci99`, `stdev`, `vi`,
// `hit_rate`, `free_trigger_rate`, `rtp_base`, `rtp_free`, `max_win`,
// `max_win_count`, `buckets`, `per_symbol`, `free`, `buy` (only with
// purchases) and `convergence` (the running rtp and its 99 % interval after
// each chunk of base spins, for the plot).
std::string JsonReport(const RunInfo& info, const RunResult& r);

// The same figures as aligned text lines.
std::string TextReport(const RunInfo& info, const RunResult& r);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_REPORT_H_
