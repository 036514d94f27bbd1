// The checks every game operation starts with: the player id, the game type
// and the session token.
#ifndef MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_SESSION_ACCESS_H_
#define MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_SESSION_ACCESS_H_

#include <cmath>
#include <mutex>
#include <string_view>

#include "lib/game/logic/slot.h"
#include "lib/utils/header.h"
#include "lib/utils/money.h"

namespace mosvek {

// The server's game type; GetInfo, GetFreeInfo, PlayerSelect and BuyFree
// refuse requests for any other.
inline constexpr std::string_view kGameType = "MOSVEK";

// Takes the session lock and checks the `token` header against the session's
// token in constant time. Returns the held lock, or, after logging the
// "token error" warning, an empty one (the session then has no token, or
// another one). The caller releases the lock before SaveUserData or Heart.
std::unique_lock<logic::Slot> LockWithToken(logic::Slot& slot,
                                            const utils::Header& header,
                                            std::string_view uid,
                                            std::string_view gameType);

// A bet the session can hold: a finite amount that stays above 0 once
// rounded to 9 decimals (every session amount is stored rounded).
inline bool PlayableBet(double bet) {
  return std::isfinite(bet) && utils::ParseFloat64(bet) > 0;
}

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_SESSION_ACCESS_H_
