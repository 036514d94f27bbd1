// NOT BUILT YET: the guest login answers its empty reply until sessions land.
#include "src/Auth/method/auth.h"

namespace auth {

AuthResult Auth(const utils::Header&, const auth2::AuthReq&) { return {}; }

}  // namespace auth
