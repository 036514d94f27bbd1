// The login of an operator's player: the operator's token is authenticated
// at the operator's wallet, and the player's session (under
// "<operator>:<wallet's player id>") is opened with the wallet's balance and
// currency and a new server token.
//
//   auth::OperatorLogin login(store::DefaultStore());
//   auth2::AuthReq req;
//   req.set_ops("acme");
//   req.set_opstoken(token_from_the_operator);
//   auth2::AuthRet ret = login.Login(req);  // user.uid "acme:42", a token
//
// Thread-safe: any number of logins may run at once.
#ifndef MOSVEK_SRC_AUTH_METHOD_OPERATOR_LOGIN_H_
#define MOSVEK_SRC_AUTH_METHOD_OPERATOR_LOGIN_H_

#include <string_view>

#include "lib/game/store/session_store.h"
#include "pb/auth2/auth2.pb.h"

namespace auth {

// The login's `errCode`s of an operator login.
inline constexpr std::string_view kUnknownOperator = "server.wallet.operator";
inline constexpr std::string_view kTokenRefused = "server.wallet.token";
inline constexpr std::string_view kWalletUnreachable = "server.wallet";
// A guest login while only operators' players may play.
inline constexpr std::string_view kGuestsRefused = "server.guests";

class OperatorLogin {
 public:
  explicit OperatorLogin(store::SessionStore& sessions) : sessions_(sessions) {}

  // REQUIRES: a wallet is installed (payments::Wallet()). Reads `ops`,
  // `opstoken` and `gametype`. An operator this server does not accept, a
  // token the wallet refuses, or a wallet that does not answer gets its
  // `errCode` and makes no session; a store that does not answer gets an
  // empty reply (no token is handed out).
  auth2::AuthRet Login(const auth2::AuthReq& in);

 private:
  store::SessionStore& sessions_;
};

}  // namespace auth

#endif  // MOSVEK_SRC_AUTH_METHOD_OPERATOR_LOGIN_H_
