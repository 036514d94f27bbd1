// The par sheet: one document a mathematician reads instead of the code.
// The model (its digest, strips, pay table, cap), the base game's exact
// figures, and the simulated figures of what is not computed exactly (free
// series won in each mode and bought, by the trigger's scatter count,
// purchases) with their 99 % intervals, the return split by source with
// each mode's series, frequencies as "1 in N", the volatility, the win
// distribution, the largest win and the rounds the cap cut. The headline
// is the live-path return recorded beside the maths when there is one.
//
//   sim::ParInput in{maths, digest, dir, exact, info, result, choose,
//                    config::ReadExpectedRtp(dir).value};
//   WriteFile("par.md", sim::ParMarkdown(in));
//   WriteFile("par.json", sim::ParJson(in));
#ifndef MOSVEK_SRC_MOSVEK_SIM_PAR_H_
#define MOSVEK_SRC_MOSVEK_SIM_PAR_H_

#include <optional>
#include <string>

#include "src/MOSVEK/config/expected_rtp.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/sim/exact.h"
#include "src/MOSVEK/sim/report.h"
#include "src/MOSVEK/sim/run.h"

namespace sim {

struct ParInput {
  const config::Maths& maths;
  std::string digest;  // config::MathsDigest of the files
  std::string dir;     // where they were read
  const ExactBase& exact;
  RunInfo info;
  const RunResult& result;  // with its series played apart (modeSpins)
  std::string choose;       // the mode the run's won series were played in
  // The live-path return recorded for these files (their digest), if any.
  std::optional<config::ExpectedRtp> recorded;
};

std::string ParMarkdown(const ParInput& in);
// One JSON object: `digest`, `maths`, `cap` (null without one), `pays`,
// `reels`, `exact` (as ExactJson), `live_path` (the choice and the recorded
// return), `won_series` (by mode: the stakes whose every series was played
// in it, with intervals and `by_scatter`), `bought` (by mode, by scatter
// count) and `simulation` (as JsonReport of the run's own stakes).
std::string ParJson(const ParInput& in);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_PAR_H_
