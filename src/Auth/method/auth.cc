#include "src/Auth/method/auth.h"

#include "lib/game/store/session_store.h"
#include "src/Auth/method/guest_login.h"

namespace auth {

AuthResult Auth(const utils::Header& /*header*/, const auth2::AuthReq& in) {
  // Over the process-wide session store, which hands out the player ids.
  GuestLogin login(store::DefaultStore());
  return AuthResult{login.Login(in), {}};
}

}  // namespace auth
