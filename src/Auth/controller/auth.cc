#include "src/Auth/controller/auth.h"

namespace controller {

Endpoint Auth(AuthOperation op) {
  return MakeEndpoint<auth2::AuthReq, auth2::AuthRet>(
      [op = std::move(op)](const utils::Header& header, const auth2::AuthReq& in) {
        return op(header, in).ret;
      });
}

}  // namespace controller
