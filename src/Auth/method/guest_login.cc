#include "src/Auth/method/guest_login.h"

#include <mutex>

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
  const std::string token = NewToken();
  const std::string uid = std::to_string(uid_def_.fetch_add(1) + 1);

  auth2::AuthRet ret;
  ret.set_token(token);
  auth2::AuthReq* user = ret.mutable_user();
  user->set_uid(uid);
  user->set_gametype(in.gametype());

  // A session already made for this id (by a request that guessed it) keeps
  // its values and only receives the token.
  std::shared_ptr<logic::Slot> slot = registry_.GetSlot(in.gametype(), uid);
  std::lock_guard<logic::Slot> lock(*slot);
  slot->Token.Set(token);
  return ret;
}

}  // namespace auth
