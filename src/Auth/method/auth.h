// The guest login: every call makes a new player with a session and a token.
#ifndef MOSVEK_SRC_AUTH_METHOD_AUTH_H_
#define MOSVEK_SRC_AUTH_METHOD_AUTH_H_

#include <string>

#include "lib/utils/header.h"
#include "pb/auth2/auth2.pb.h"

namespace auth {

// Returns the reply and an error text, which is always empty. Safe to call
// from any number of threads.
struct AuthResult {
  auth2::AuthRet ret;
  std::string err;
};
AuthResult Auth(const utils::Header& header, const auth2::AuthReq& in);

}  // namespace auth

#endif  // MOSVEK_SRC_AUTH_METHOD_AUTH_H_
