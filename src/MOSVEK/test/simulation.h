// The start-up return-to-player simulation: plays many spins through the
// engine's image builders, with no player and no session, and reports the
// figures on standard output and in the log.
//
//   test::StartSingleRunAsync("平台", 2, 10000000, 2, 0, 1.0);  // start-up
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
#include "src/MOSVEK/test/report.h"

namespace test {

// The return to player of the latest finished run, in percent (NaN before).
extern std::atomic<double> RTP;

// The parameters of one run.
struct RunParams {
  int64_t count = 0;         // base spins (idx 2 plays count / 10)
  int64_t freeGameType = 2;  // 1 sticky wilds, anything else raining wilds
  int64_t idx =
      0;  // 1: bet 1.25; 2: bet 100, bought trigger images; else bet 1
  double uRtp = 1;  // return factor of the base-game hit rate
};

// Plays the spins of one run with `random` and returns the totals. No
// output. REQUIRES: the game configuration is loaded.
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
// wrapper; returns at once.
void StartSingleRunAsync(std::string Ops, int RandomType, int64_t Count,
                         int64_t freeGameType, int64_t idx, double uRtp);

}  // namespace test

#endif  // MOSVEK_SRC_MOSVEK_TEST_SIMULATION_H_
