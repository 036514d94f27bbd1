// The start-up return-to-player simulation: plays many spins on the engine
// core's images, with no player and no session, and reports the figures on
// standard output and in the log. Its free spins follow the mode tables and
// have no win cap.
//
//   test::StartSingleRunAsync({.ops = "平台", .randomType = 2},
//                             {.count = 10000000});  // start-up
//
// A run uses only its own totals, the random streams (locked) and the
// read-only configuration, so it may run beside live spins.
#ifndef MOSVEK_SRC_MOSVEK_TEST_SIMULATION_H_
#define MOSVEK_SRC_MOSVEK_TEST_SIMULATION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/test/report.h"

namespace test {

// The return to player of the latest finished run, in percent (NaN before).
extern std::atomic<double> RTP;

// What a run plays: index 0 base spins at bet 1, 1 at bet 1.25, 2 bought
// trigger images at bet 100 (count / 10 of them).
enum RunKind : int64_t {
  kBaseAtOne = 0,
  kBaseAtOneAndAQuarter = 1,
  kBought = 2
};

// The parameters of one run.
struct RunParams {
  int64_t count = 0;  // base spins (see RunKind)
  int64_t freeGameType =
      config::kRainingMode;  // config::FreeMode of the series
  int64_t idx = kBaseAtOne;  // a RunKind
  double uRtp = 1;           // return factor of the base-game hit rate
};

// The streams a start-up run draws from: operator `ops`'s streams when
// `randomType` is 2 or 3, else the fallback generator.
struct RunSource {
  std::string ops;
  int randomType = 2;
};

// Plays the spins of one run with `random` and returns the totals. No
// output. Plays nothing (0 spins) when the loaded maths cannot be played
// (engine::Model::Of refuses it).
RunTotals PlayRun(slots::random::IRandom& random, const RunParams& p);

// The whole run: "启动大体随机模式", the spins, the "RTP:" line on `out`, the
// report lines through `logLine`; sets RTP. Returns the totals.
RunTotals RunAndReport(slots::random::IRandom& random, const RunParams& p,
                       std::ostream& out,
                       const std::function<void(const std::string&)>& logLine);

// The start-up run: draws from operator `Ops`'s streams when RandomType is
// 2 or 3 (else the fallback generator), writes to standard output and the
// log at info level, then flushes the log. Skips the run with an error line
// when the configuration cannot be played.
void StartSingleRun(std::string_view Ops, int RandomType, int64_t Count,
                    int64_t freeGameType, int64_t idx, double uRtp);

// StartSingleRun on a detached thread of its own, inside the recovery
// wrapper; returns at once. The run reads only the loaded model and its own
// totals, so it needs no stopping: the process may end under it.
void StartSingleRunAsync(RunSource source, RunParams params);

}  // namespace test

#endif  // MOSVEK_SRC_MOSVEK_TEST_SIMULATION_H_
