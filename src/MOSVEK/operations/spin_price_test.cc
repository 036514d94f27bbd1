/*
 * Table-driven check of PriceSpin: each row gives the session counters and a requested bet, and
 * the loop compares the priced spin with the expected fields. The rows cover base spins, bought
 * triggers, won and bought series, and the cases where a purchase and a series overlap. Two
 * different types are expected per row, the one the engine plays and the one the session keeps,
 * because they diverge while a purchase is pending.
 */
#include "src/MOSVEK/operations/spin_price.h"

#include <gtest/gtest.h>

namespace mosvek {
namespace {

// In "purchase waits for a won series" (1 purchase, 2 free spins, spinType 2, bet 2) the remaining
// free spins win over the purchase: the cost is 0, the engine plays type 1, yet the session type
// stays 2 so the purchase is not forgotten.
TEST(PriceSpinTest, ChargesAndPlaysEachKindOfSpin) {
  struct Case {
    const char* name;
    // Filled by position, so reordering the fields of SpinState silently changes the meaning of
    // every row.
    SpinState state;  // freeSpCount, fgCount, spinType, session bet, status
    double requestBet;
    bool betRefused;
    bool isBuy;
    // Compared exactly; the small whole bets stay exact in a double, as in 2 x 100 = 200.
    double cost;
    double bet;
    int64_t stype;
    int64_t spinType;
    bool buyBetMismatch;
    bool freeBetReplaced;
  };
  // Columns: freeSpCount, fgCount, spinType, session bet, status | request
  // bet | refused, isBuy, cost, bet played, engine stype, session spinType,
  // the two warnings. A refused spin's other columns are not used.
  // clang-format off
  const Case cases[] = {
      {"base spin",
       {0, 0, 0, 2, 0}, 1, false, false, 1, 1, 0, 0, false, false},
      {"base spin after a played series",
       {0, 0, 3, 2, 2}, 1, false, false, 1, 1, 0, 0, false, false},
      {"stale pending type without purchases",
       {0, 0, 2, 2, 0}, 2, false, false, 2, 2, 0, 0, false, false},
      {"bought trigger",
       {1, 0, 2, 2, 0}, 2, false, true, 200, 2, 2, 2, false, false},
      {"purchase pending: another bet is refused",
       {1, 0, 2, 2, 0}, 1, true, false, 1, 1, 0, 2, true, false},
      {"second purchase after a bought series",
       {1, 0, 3, 2, 2}, 2, false, true, 200, 2, 2, 2, false, false},
      {"purchase pending after a bought series: another bet is refused",
       {1, 0, 3, 2, 2}, 1, true, false, 1, 1, 0, 2, true, false},
      {"series waits: a spin at its bet is ordinary",
       {0, 0, 3, 2, 1}, 2, false, false, 2, 2, 0, 0, false, false},
      {"series waits: another bet is refused",
       {0, 0, 3, 2, 1}, 1000, true, false, 1000, 1000, 0, 0, false, false},
      {"series and purchase wait: the purchase plays at its bet",
       {1, 0, 2, 2, 1}, 2, false, true, 200, 2, 2, 2, false, false},
      {"free spin of a won series",
       {0, 3, 1, 2, 2}, 2, false, false, 0, 2, 1, 1, false, false},
      {"free spin plays the session bet",
       {0, 3, 0, 2, 2}, 5, false, false, 0, 2, 1, 1, false, true},
      {"free spin of a bought series",
       {0, 2, 3, 2, 2}, 2, false, false, 0, 2, 3, 3, false, false},
      {"purchase waits for a bought series",
       {1, 2, 3, 2, 2}, 2, false, false, 0, 2, 3, 3, false, false},
      {"purchase waits for a won series",
       {1, 2, 2, 2, 2}, 2, false, false, 0, 2, 1, 2, false, false},
      {"other bet during a series with a purchase",
       {1, 2, 1, 2, 2}, 3, false, false, 0, 2, 1, 1, true, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    SpinPrice p = PriceSpin(c.requestBet, c.state);
    EXPECT_EQ(p.betRefused, c.betRefused);
    // Checked before the skip because the mismatch is set for refused spins too, and also for a
    // free spin that is not refused, as in the last row.
    EXPECT_EQ(p.buyBetMismatch, c.buyBetMismatch);
    if (c.betRefused) continue;
    EXPECT_EQ(p.isBuy, c.isBuy);
    EXPECT_EQ(p.cost, c.cost);
    EXPECT_EQ(p.bet, c.bet);
    EXPECT_EQ(p.stype, c.stype);
    EXPECT_EQ(p.spinType, c.spinType);
    EXPECT_EQ(p.freeBetReplaced, c.freeBetReplaced);
  }
}

}  // namespace
}  // namespace mosvek
