/*
 * Wraps the login operation as an endpoint and counts a login only when the reply names a player,
 * so refusals and store failures are not counted.
 */
#include "src/Auth/controller/auth.h"

#include "lib/metrics/server_metrics.h"

namespace controller {

Endpoint Auth(AuthOperation op) {
  return MakeEndpoint<auth2::AuthReq, auth2::AuthRet>(
      [op = std::move(op)](const utils::Header& header,
                           const auth2::AuthReq& in) {
        auth2::AuthRet ret = op(header, in).ret;
        if (!ret.user().uid().empty()) metrics::Server().logins.Inc();
        return ret;
      });
}

}  // namespace controller
