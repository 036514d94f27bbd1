#include "src/Auth/method/guest_login.h"

#include <optional>

#include "lib/slots/random/entropy.h"

namespace auth {

std::string NewToken() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  unsigned char bytes[17];  // 136 bits, of which the first 130 are used
  slots::random::FillEntropy(bytes, sizeof(bytes));
  std::string token(kTokenLength, '0');
  for (size_t i = 0; i < kTokenLength; ++i) {
    // Digit i is bits [5i, 5i + 5) of the byte string, most significant first.
    const size_t bit = 5 * i;
    const unsigned pair = (bytes[bit / 8] << 8) | bytes[bit / 8 + 1];
    token[i] = kDigits[(pair >> (11 - bit % 8)) & 31];
  }
  return token;
}

auth2::AuthRet GuestLogin::Login(const auth2::AuthReq& in) {
  const std::optional<int64_t> id = sessions_.NextGuestId();
  if (!id) return {};
  const std::string token = NewToken();
  const std::string uid = std::to_string(*id);

  // A session already stored under this id keeps its values and only
  // receives the token.
  const store::Outcome o = store::Access(
      sessions_, in.gametype(), uid, /*token=*/nullptr, [&](logic::Slot& slot) {
        slot.Token.Set(token);
        return true;
      });
  if (o != store::Outcome::kDone) return {};

  auth2::AuthRet ret;
  ret.set_token(token);
  auth2::AuthReq* user = ret.mutable_user();
  user->set_uid(uid);
  user->set_gametype(in.gametype());
  return ret;
}

}  // namespace auth
