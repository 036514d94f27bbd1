// The guest login behind `auth::Auth`, with its session store (which hands
// out the player ids) passed in so it can be exercised on its own.
//
//   logic::SlotRegistry registry;
//   store::MemoryStore sessions(registry);
//   auth::GuestLogin login(sessions);
//   auth2::AuthReq req;
//   req.set_gametype("MOSVEK");
//   auth2::AuthRet ret = login.Login(req);  // user.uid "100001", a fresh token
#ifndef MOSVEK_SRC_AUTH_METHOD_GUEST_LOGIN_H_
#define MOSVEK_SRC_AUTH_METHOD_GUEST_LOGIN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/game/store/session_store.h"
#include "pb/auth2/auth2.pb.h"

namespace auth {

// Characters in a session token: 26 base-32 digits carry 130 random bits.
inline constexpr size_t kTokenLength = 26;

// A session token: 130 bits from the operating system's secure random source
// written with the digits 0-9 and a-v. Unpredictable, unlike a timestamp, so
// knowing a player id is not enough to act for that player. Thread-safe.
std::string NewToken();

// The login's `errCode` for a game type this server does not play.
inline constexpr std::string_view kUnknownGame = "server.gametype";

// Thread-safe: any number of logins may run at once; each gets its own id.
class GuestLogin {
 public:
  // Player ids come from the store and start at 100001, as clients expect.
  explicit GuestLogin(store::SessionStore& sessions) : sessions_(sessions) {}

  // A new player id and token; creates the player's session and stores the
  // token in it. Only `in.gametype()` is read: "MOSVEK", or empty for the
  // same game (the reply then names it); any other game type is refused
  // with `errCode` kUnknownGame and makes nothing. When the store does not
  // answer, the reply is empty and no token is handed out.
  auth2::AuthRet Login(const auth2::AuthReq& in);

 private:
  store::SessionStore& sessions_;
};

}  // namespace auth

#endif  // MOSVEK_SRC_AUTH_METHOD_GUEST_LOGIN_H_
