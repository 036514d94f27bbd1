#include "src/Auth/method/auth.h"

#include "lib/game/payments/payments.h"
#include "lib/game/store/session_store.h"
#include "lib/utils/request_outcome.h"
#include "src/Auth/method/guest_login.h"
#include "src/Auth/method/operator_login.h"

namespace auth {

AuthResult Auth(const utils::Header& /*header*/, const auth2::AuthReq& in) {
  // Over the process-wide session store, which hands out the player ids.
  // Without a wallet, a login naming an operator is a guest's, as it has
  // always been.
  if (payments::Wallet() != nullptr) {
    if (!in.ops().empty()) {
      OperatorLogin login(store::DefaultStore());
      return AuthResult{login.Login(in), {}};
    }
    if (!payments::Config().guestsAllowed) {
      utils::NoteRequestOutcome(kGuestsRefused);
      auth2::AuthRet refused;
      refused.set_errcode(std::string(kGuestsRefused));
      return AuthResult{refused, {}};
    }
  }
  GuestLogin login(store::DefaultStore());
  return AuthResult{login.Login(in), {}};
}

}  // namespace auth
