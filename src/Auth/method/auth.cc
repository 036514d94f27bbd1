#include "src/Auth/method/auth.h"

#include "lib/game/logic/registry.h"
#include "src/Auth/method/guest_login.h"

namespace auth {

AuthResult Auth(const utils::Header& /*header*/, const auth2::AuthReq& in) {
  // One id counter per process, over the process-wide session registry.
  static GuestLogin* login = new GuestLogin(logic::DefaultRegistry());
  return AuthResult{login->Login(in), {}};
}

}  // namespace auth
