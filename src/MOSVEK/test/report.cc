/*
 * Turns the totals of a finished run into percentages and text, without changing them or writing
 * any output itself. The caller gets one line for standard output and a list of log lines, whose
 * order and exact spacing the tests compare. A run without spins divides 0.0 by 0.0, so its rates
 * print as NaN instead of failing.
 */
#include "src/MOSVEK/test/report.h"

#include "lib/orvo-server-core/core/flog/format.h"
#include "lib/utils/money.h"
#include "lib/utils/number_format.h"

namespace test {
namespace {

// x as a percentage with exactly four decimals.
std::string pct(double x) { return utils::FormatFixed(x * 100, 4); }

std::string sum(double x) { return utils::FormatShortestFixed(x); }

}  // namespace

double RunRtp(const RunTotals& t) {
  return utils::ParseFloat64(t.totalWin / t.totalBet * 100);
}

// Only the first figure goes through RunRtp's rounding; the free figure is printed raw and can
// show digits such as 2859.375000000019.
std::string RtpLine(const RunTotals& t) {
  return flog::Sprintln(
      "RTP:", utils::FormatShortestFloat(RunRtp(t)), "freeRtp",
      utils::FormatShortestFloat(t.freeWin / t.totalBet * 100));
}

std::vector<std::string> ReportLines(const RunTotals& t,
                                     int64_t elapsedSeconds) {
  const double bet = t.totalBet;
  double freeTotal = 0;
  // Summed ahead of the loop below because the overall return needs the free wins of all scatter
  // counts together.
  for (const auto& [k, v] : t.freeWinGoldMul) freeTotal += v;

  std::vector<std::string> out;
  // Sprintln puts a space between its operands, so a label that ends in one gives two, as in
  // "模拟次数:  3".
  out.push_back(flog::Sprintln("模拟次数: ", t.spins));
  out.push_back(flog::Sprintln("普通: ", sum(t.standardWinGoldMul)));
  out.push_back(
      flog::Sprintf("普通(RTP): %s%%", pct(t.standardWinGoldMul / bet)));
  out.push_back(flog::Sprintln("Scatter: ", sum(t.scatterWinGoldMul)));
  out.push_back(
      flog::Sprintf("普通+Scatter(RTP): %s%%",
                    pct((t.standardWinGoldMul + t.scatterWinGoldMul) / bet)));
  // Two lines per scatter count, in ascending order; a run without free spins adds none.
  for (const auto& [k, v] : t.freeWinGoldMul) {
    out.push_back(flog::Sprintf("Free [%d]: %s", k, sum(v)));
    out.push_back(flog::Sprintf("Free(RTP) [%d]: %s%%", k, pct(v / bet)));
  }
  out.push_back(flog::Sprintf(
      "总(RTP): %s%%",
      pct((t.standardWinGoldMul + t.scatterWinGoldMul + freeTotal) / bet)));
  out.push_back(flog::Sprintln("Scatter 次数: ", t.scatterNum));
  out.push_back(flog::Sprintln("失败次数: ", t.loseCount));
  // The casts keep the fraction: 1817 losses in 4000 spins give 45.4250%, where integer division
  // would give 0.
  out.push_back(flog::Sprintf(
      "失败率: %s%%",
      pct(static_cast<double>(t.loseCount) / static_cast<double>(t.spins))));
  out.push_back(flog::Sprintln("免费游戏次数: ", t.freeGamecount));
  out.push_back(flog::Sprintln("scatter数量分解: ", t.scatterSymbolCount));
  // Sticky runs add one wild line and raining runs two, so the report's length depends on the
  // mode.
  if (t.sticky) {
    out.push_back(flog::Sprintln("sticky wild 分解: ", t.stickyWildCount));
  } else {
    out.push_back(flog::Sprintln("raining wild 数量分解: ", t.rainWildCount));
    out.push_back(
        flog::Sprintln("raining wild 倍数分解: ", t.rainWildDistribution));
  }
  out.push_back(flog::Sprintln("计算次数: ", t.spins));
  out.push_back(flog::Sprintln("投注总额: ", sum(t.totalBet)));
  out.push_back(flog::Sprintf("用时: %d秒", elapsedSeconds));
  return out;
}

}  // namespace test
