// The guest-login endpoint "/auth/auth".
#ifndef MOSVEK_SRC_AUTH_CONTROLLER_AUTH_H_
#define MOSVEK_SRC_AUTH_CONTROLLER_AUTH_H_

#include "pb/auth2/auth2.pb.h"
#include "src/Auth/method/auth.h"
#include "src/MOSVEK/controller/endpoint.h"

namespace controller {

using AuthOperation = std::function<auth::AuthResult(const utils::Header&,
                                                     const auth2::AuthReq&)>;

// Answers the login's reply; its error value, always empty, is not sent.
Endpoint Auth(AuthOperation op = auth::Auth);

}  // namespace controller

#endif  // MOSVEK_SRC_AUTH_CONTROLLER_AUTH_H_
