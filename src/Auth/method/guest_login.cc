#include "src/Auth/method/guest_login.h"

#include <optional>

#include "lib/slots/random/entropy.h"
#include "lib/utils/request_outcome.h"
#include "src/MOSVEK/config/game_codes.h"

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
  // A login without a game type is for the one game played here; one for
  // another game would get a session that no game call can reach.
  const std::string_view gameType =
      in.gametype().empty() ? config::kGameType : in.gametype();
  if (gameType != config::kGameType) {
    auth2::AuthRet refused;
    refused.set_errcode(std::string(kUnknownGame));
    return refused;
  }
  const std::optional<int64_t> id = sessions_.NextGuestId();
  if (!id) {
    utils::NoteRequestOutcome("server.store");
    return {};
  }
  const std::string token = NewToken();
  const std::string uid = std::to_string(*id);

  // A session already stored under this id keeps its values and only
  // receives the token.
  const store::Outcome o = store::Access(
      sessions_, gameType, uid, /*token=*/nullptr, [&](logic::Slot& slot) {
        slot.Token.Set(token);
        return true;
      });
  if (o != store::Outcome::kDone) {
    // A token the store may or may not hold is never handed out: the
    // client logs in again and gets another player.
    utils::NoteRequestOutcome("server.store");
    return {};
  }

  auth2::AuthRet ret;
  ret.set_token(token);
  auth2::AuthReq* user = ret.mutable_user();
  user->set_uid(uid);
  user->set_gametype(std::string(gameType));
  return ret;
}

}  // namespace auth
