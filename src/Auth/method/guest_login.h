// The guest login behind `auth::Auth`, with its player-id counter and session
// registry passed in so it can be exercised on its own.
//
//   logic::SlotRegistry registry;
//   auth::GuestLogin login(registry);
//   auth2::AuthReq req;
//   req.set_gametype("MOSVEK");
//   auth2::AuthRet ret = login.Login(req);  // user.uid "100001", a fresh token
#ifndef MOSVEK_SRC_AUTH_METHOD_GUEST_LOGIN_H_
#define MOSVEK_SRC_AUTH_METHOD_GUEST_LOGIN_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/game/logic/registry.h"
#include "pb/auth2/auth2.pb.h"

namespace auth {

// Characters in a session token: 26 base-32 digits carry 130 random bits.
inline constexpr size_t kTokenLength = 26;

// A session token: 130 bits from the operating system's secure random source
// written with the digits 0-9 and a-v. Unpredictable, unlike a timestamp, so
// knowing a player id is not enough to act for that player. Thread-safe.
std::string NewToken();

// Thread-safe: any number of logins may run at once; each gets its own id.
class GuestLogin {
 public:
  // Player ids start at 100001 for every process, as clients expect.
  explicit GuestLogin(logic::SlotRegistry& registry) : registry_(registry) {}

  // A new player id and token; creates the player's session (game type from
  // the request, any text allowed) and stores the token in it. Only
  // `in.gametype()` is read.
  auth2::AuthRet Login(const auth2::AuthReq& in);

 private:
  logic::SlotRegistry& registry_;
  std::atomic<int64_t> uid_def_{100000};
};

}  // namespace auth

#endif  // MOSVEK_SRC_AUTH_METHOD_GUEST_LOGIN_H_
