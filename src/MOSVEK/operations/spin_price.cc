#include "src/MOSVEK/operations/spin_price.h"

#include "src/MOSVEK/operations/operations.h"

namespace mosvek {
namespace {

// The session's spin type while this spin is played: 2 while a purchase
// waits and no series runs, 0 when nothing is pending; during a series a
// bought series keeps 3 and a pending purchase keeps 2, anything else is 1.
int64_t sessionSpinType(const SpinState& s, bool pending) {
  if (s.fgCount <= 0) return pending ? kBoughtTrigger : kBaseSpin;
  if (s.spinType == kBoughtTrigger || s.spinType == kBoughtFree)
    return s.spinType;
  return kFreeSpin;
}

}  // namespace

SpinPrice PriceSpin(double requestBet, const SpinState& s) {
  SpinPrice p;
  const bool pending = s.freeSpCount > 0;
  p.bet = requestBet;
  p.buyBetMismatch = pending && requestBet != s.bet;
  p.betRefused = BetHeld(s) && s.fgCount <= 0 && requestBet != s.bet;
  p.isBuy = pending && s.fgCount <= 0 && requestBet == s.bet;
  p.spinType = sessionSpinType(s, pending);
  if (p.isBuy) {
    p.cost = requestBet * kBuyBonus;
    p.stype = kBoughtTrigger;
  } else if (s.fgCount > 0) {
    p.cost = 0;
    p.freeBetReplaced = requestBet != s.bet;
    p.bet = s.bet;
    p.stype = s.spinType == kBoughtFree ? kBoughtFree : kFreeSpin;
  } else {
    p.cost = requestBet;
    p.stype = kBaseSpin;
  }
  return p;
}

}  // namespace mosvek
