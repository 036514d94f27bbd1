// The checks every game operation starts with: the player id, the game type
// and the session token.
#ifndef MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_SESSION_ACCESS_H_
#define MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_SESSION_ACCESS_H_

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// A request's player in this game: the ids from the headers, the session and
// its held lock.
struct GameSession {
  std::string uid;
  std::string gameType;
  std::shared_ptr<logic::Slot> slot;
  std::unique_lock<logic::Slot> lock;
};

// How a refused game type is logged: "gameType error \n" alone, or followed
// by the request's and the server's game types.
enum class GameTypeLog { kPlain, kWithTypes };

// The checks of the operations bound to this game, in order: a `uid` header
// (else logs `uidError` at error level), the game type (else logs as
// `gameTypeLog` says), then the session fetched or created and its token
// checked under its lock (LockWithToken). Returns nullopt after logging the
// refusal; otherwise the session with its lock held.
std::optional<GameSession> OpenGameSession(const utils::Header& header,
                                           const char* uidError,
                                           GameTypeLog gameTypeLog);

// A bet the session can hold: a finite amount that stays above 0 once
// rounded to 9 decimals (every session amount is stored rounded).
inline bool PlayableBet(double bet) {
  return std::isfinite(bet) && utils::ParseFloat64(bet) > 0;
}

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_SESSION_ACCESS_H_
