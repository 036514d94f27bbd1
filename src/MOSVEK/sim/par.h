// The par sheet: one document a mathematician reads instead of the code.
// The model (its digest, strips, pay table, cap), the base game's exact
// figures, and the simulated figures of what is not computed exactly (free
// series, purchases) with their 99 % intervals, the return split by source,
// frequencies as "1 in N", the volatility, the win distribution, the largest
// win and the rounds the cap cut.
//
//   sim::ParInput in{maths, digest, dir, exact, info, result, choose};
//   WriteFile("par.md", sim::ParMarkdown(in));
//   WriteFile("par.json", sim::ParJson(in));
#ifndef MOSVEK_SRC_MOSVEK_SIM_PAR_H_
#define MOSVEK_SRC_MOSVEK_SIM_PAR_H_

#include <string>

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
  const RunResult& result;
  std::string choose;  // the mode won series were played in
};

std::string ParMarkdown(const ParInput& in);
// One JSON object: `digest`, `maths`, `cap` (null without one), `pays`,
// `reels`, `exact` (as ExactJson) and `simulation` (as JsonReport).
std::string ParJson(const ParInput& in);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_PAR_H_
