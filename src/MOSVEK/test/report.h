// The totals of one simulation run and the text of its report.
#ifndef MOSVEK_SRC_MOSVEK_TEST_REPORT_H_
#define MOSVEK_SRC_MOSVEK_TEST_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

// Everything a run counts. Plain value type owned by the run's thread.
// Amounts named *Mul are multiples of the bet; totalBet, totalWin and
// freeWin are money.
struct RunTotals {
  bool sticky = false;  // free-spin mode of the run: 1 sticky, else raining
  int64_t spins = 0;    // base spins played
  double totalBet = 0;
  double totalWin = 0;
  double standardWinGoldMul = 0;
  double scatterWinGoldMul = 0;
  double freeWin = 0;
  int64_t scatterNum = 0;
  int64_t loseCount = 0;
  int64_t freeGamecount = 0;
  int64_t winCount = 0;  // base spins with a line win (for tuning figures)
  // Sum over base spins of the squared win of the spin and its free games,
  // in multiples of the bet: the spread of the return (for tuning figures).
  double winSquares = 0;
  std::map<int64_t, double> freeWinGoldMul;
  std::map<int64_t, int64_t> scatterSymbolCount;
  std::map<int64_t, std::map<int64_t, int64_t>> stickyWildCount;
  std::map<int64_t, int64_t> rainWildCount;
  std::map<int64_t, int64_t> rainWildDistribution;
};

// r9(totalWin / totalBet x 100): the run's return to player in percent.
double RunRtp(const RunTotals& t);

// The standard-output line "RTP: <rtp> freeRtp <x>" (without line break),
// numbers in their shortest form.
std::string RtpLine(const RunTotals& t);

// The informational report lines, in order.
std::vector<std::string> ReportLines(const RunTotals& t,
                                     int64_t elapsedSeconds);

}  // namespace test

#endif  // MOSVEK_SRC_MOSVEK_TEST_REPORT_H_
