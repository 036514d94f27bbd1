// What a spin costs and how the engine plays it, from the session's purchase
// and free-spin counters. Pure functions; safe on any thread.
//
//   SpinPrice p = PriceSpin(requestBet, SpinState{freeSpCount, fgCount,
//   spinType, bet, status});
//   // unless p.betRefused: p.cost is charged, p.bet is played, p.stype goes
//   // to the engine
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_SPIN_PRICE_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_SPIN_PRICE_H_

#include <cstdint>

#include "src/MOSVEK/config/game_codes.h"

namespace mosvek {

using config::kBaseSpin;
using config::kBoughtFree;
using config::kBoughtTrigger;
using config::kFreeSpin;

// The session values a spin is priced from.
struct SpinState {
  int64_t freeSpCount = 0;  // bought bonuses not yet played
  int64_t fgCount = 0;      // free spins still to play
  int64_t spinType = 0;     // session SpinType
  double bet = 0;           // session bet
  int64_t status = 0;       // session Status (config::SeriesStage)
};

// Whether the session's bet is held: a purchase is pending, a won series
// waits for its mode choice or free spins remain. The series and the
// purchase are paid and priced at that bet, so no other may move it.
inline bool BetHeld(const SpinState& s) {
  return s.freeSpCount > 0 || s.status == config::kModeAwaited || s.fgCount > 0;
}

struct SpinPrice {
  // The bet is held and the request is not a free spin at another bet: the
  // spin is refused and nothing else below applies.
  bool betRefused = false;
  // Charged as a bought bonus (bet x 100) and played as its trigger spin.
  bool isBuy = false;
  // A purchase is pending but the request's bet is not the purchase's.
  bool buyBetMismatch = false;
  // A free spin whose request bet was replaced by the session bet.
  bool freeBetReplaced = false;
  double bet = 0;             // the bet the spin is played at
  double cost = 0;            // what the spin is charged
  int64_t stype = kBaseSpin;  // how the engine plays it
  int64_t spinType = 0;       // session SpinType while the spin is played
};

// A bought trigger spin is played, and charged, only when a purchase is
// pending, no free spins remain and the request's bet is the purchase's:
// while free spins remain every spin is a free spin at cost 0, played at the
// session bet, and the purchase waits for the series to end. Outside free
// spins a held bet refuses every other bet.
SpinPrice PriceSpin(double requestBet, const SpinState& s);

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_SPIN_PRICE_H_
