/*
 * Runs PriceSpin over a table in which each row pairs a session state and a requested bet with the
 * complete price expected back. The rows go from base spins through purchases to free spins,
 * including states where a purchase and a series overlap. In them a running series comes first and
 * costs nothing, then a purchase at the matching session bet, then a plain spin.
 */
#include "src/MOSVEK/method/mosvek/spin_price.h"

#include <gtest/gtest.h>

namespace mosvek {
namespace {

TEST(PriceSpinTest, ChargesAndPlaysEachKindOfSpin) {
  struct Case {
    const char* name;
    SpinState state;  // freeSpCount, fgCount, spinType, session bet
    double requestBet;
    bool isBuy;
    // A bought spin costs 100 times the bet: "bought trigger" asks for bet 2 and expects 200,
    // while a free spin expects 0.
    double cost;
    double bet;
    int64_t stype;
    int64_t spinType;
    // May differ from stype: in "purchase waits for a won series" the engine gets 1 while the
    // session keeps 2.
    bool buyBetMismatch;
    bool freeBetReplaced;
  };
  // Columns: freeSpCount, fgCount, spinType, session bet | request bet |
  // isBuy, cost, bet played, engine stype, session spinType, the two warnings.
  // clang-format off
  const Case cases[] = {
      {"base spin",
       {0, 0, 0, 2}, 1, false, 1, 1, 0, 0, false, false},
      {"base spin after a bought series",
       {0, 0, 3, 2}, 1, false, 1, 1, 0, 0, false, false},
      {"stale pending type without purchases",
       {0, 0, 2, 2}, 2, false, 2, 2, 0, 0, false, false},
      {"bought trigger",
       {1, 0, 2, 2}, 2, true, 200, 2, 2, 2, false, false},
      {"purchase at another bet waits",
       {1, 0, 2, 2}, 1, false, 1, 1, 0, 2, true, false},
      {"second purchase after a bought series",
       {1, 0, 3, 2}, 2, true, 200, 2, 2, 2, false, false},
      {"other bet after a bought series",
       {1, 0, 3, 2}, 1, false, 1, 1, 0, 2, true, false},
      {"free spin of a won series",
       {0, 3, 1, 2}, 2, false, 0, 2, 1, 1, false, false},
      {"free spin plays the session bet",
       {0, 3, 0, 2}, 5, false, 0, 2, 1, 1, false, true},
      {"free spin of a bought series",
       {0, 2, 3, 2}, 2, false, 0, 2, 3, 3, false, false},
      {"purchase waits for a bought series",
       {1, 2, 3, 2}, 2, false, 0, 2, 3, 3, false, false},
      {"purchase waits for a won series",
       {1, 2, 2, 2}, 2, false, 0, 2, 1, 2, false, false},
      {"other bet during a series with a purchase",
       {1, 2, 1, 2}, 3, false, 0, 2, 1, 1, true, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Failed expectations do not stop the loop, so the row name tells which case a message belongs
    // to.
    SCOPED_TRACE(c.name);
    SpinPrice p = PriceSpin(c.requestBet, c.state);
    EXPECT_EQ(p.isBuy, c.isBuy);
    EXPECT_EQ(p.cost, c.cost);
    EXPECT_EQ(p.bet, c.bet);
    EXPECT_EQ(p.stype, c.stype);
    EXPECT_EQ(p.spinType, c.spinType);
    EXPECT_EQ(p.buyBetMismatch, c.buyBetMismatch);
    EXPECT_EQ(p.freeBetReplaced, c.freeBetReplaced);
  }
}

}  // namespace
}  // namespace mosvek
