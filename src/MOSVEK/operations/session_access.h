// The one way the game operations reach a player's session: the player id
// and game type from the headers, the session fetched from the session
// store, its token checked, the operation's change made under the session
// lock and committed before the reply is built.
//
//   slot::HeartRet ret;
//   SessionAccess a = AccessSession(header, {"Spin uid error \n"},
//                                   [&](logic::Slot& s, const Player&) {
//                                     ret.set_code(0);
//                                     return false;  // nothing changed
//                                   });
//
// Thread safety: any number of threads; work on one session is serialised
// by its lock, across instances by the store's compare-and-set.
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_SESSION_ACCESS_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_SESSION_ACCESS_H_

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <google/protobuf/message.h>

#include "lib/game/logic/slot.h"
#include "lib/game/store/session_store.h"
#include "lib/utils/header.h"
#include "lib/utils/money.h"
#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/operations/reply_codes.h"

namespace mosvek {

// The server's game type; GetInfo, GetFreeInfo, PlayerSelect and BuyFree
// refuse requests for any other.
inline constexpr std::string_view kGameType = config::kGameType;

// How a refused game type is logged: "gameType error \n" alone, or followed
// by the request's and the server's game types.
enum class GameTypeLog { kPlain, kWithTypes };

// The checks an operation makes before it reaches the session.
struct AccessRules {
  // Logged at error level when the request has no `uid` header.
  const char* uidError;
  // Requests for another game type than this server's are refused and
  // logged this way; nullopt: any game type selects that game's session.
  std::optional<GameTypeLog> gameType = std::nullopt;
};

// The player a request names.
struct Player {
  std::string uid;
  std::string gameType;
};

// How an access ended.
enum class SessionAccess {
  kDone,         // the change ran and is committed
  kNoPlayer,     // no `uid`, or another game type (logged)
  kBadToken,     // the session has no token or another one (logged)
  kUnavailable,  // the session store did not answer: nothing changed
  kUnknown,      // the store never confirmed whether the change holds
  kReplayed,     // the request's idempotency key was used before for the
                 // same request: the reply holds the first reply again
  kKeyRefused,   // a malformed key, or one used before for another route
                 // or request: the reply carries "server.idem"
  kKeyBusy,      // with a key, another instance kept changing the session:
                 // nothing changed, the reply carries "server.idem.busy"
};

// The reply code of an access that did not reach its session's store:
// "server.store" (nothing changed) or "server.store.unknown" (the change may
// hold; the client reads the session before trying again). Also noted as the
// request's outcome for the metrics, so replies without an error field count
// it too. REQUIRES: `a` is kUnavailable or kUnknown.
std::string_view StoreFailureCode(SessionAccess a);

// Checks the request's player as `rules` say, then runs
// `change(logic::Slot&, const Player&)` on the session under its lock and
// commits what it changed (it returns whether it changed anything). The
// change may run more than once when another instance changed the session
// meanwhile; each run must build its whole result afresh.
template <class Change>
SessionAccess AccessSession(const utils::Header& header,
                            const AccessRules& rules, Change&& change,
                            std::string* kept_reply = nullptr);

// AccessSession for an operation that honours the request header
// "Idempotency-Key" (1 to 64 of A-Z a-z 0-9 - _ . :): the first reply given
// under a key is kept with the session, committed with the change, and
// given again (nothing changes) to a later request with the same key, route
// and request; another route or request under the key, or a malformed
// key, is refused with "server.idem" in `ret.err`. `ret` must be the reply
// `change` fills. Without `keep`, a first step of a request made of several
// accesses: a kept reply is still given again, but nothing is kept. Without
// the header, AccessSession itself.
template <class Ret, class Change>
SessionAccess AccessSessionOnce(const utils::Header& header,
                                const AccessRules& rules,
                                std::string_view route,
                                const google::protobuf::Message& in, Ret& ret,
                                Change&& change, bool keep = true);

// A change operation on the caller's session: runs `change(slot, player,
// ret)` (true when it changed the session) as AccessSessionOnce does, on a
// cleared reply, and answers as the mode choice and the purchase do: a store
// that did not answer gives its code alone, a missing player or a refused
// token an empty reply.
template <class Ret, class Change>
Ret RunOnSession(const utils::Header& header, const AccessRules& rules,
                 std::string_view route, const google::protobuf::Message& in,
                 Change&& change) {
  Ret ret;
  const SessionAccess access =
      AccessSessionOnce(header, rules, route, in, ret,
                        [&](logic::Slot& slot, const Player& player) {
                          ret.Clear();
                          return change(slot, player, ret);
                        });
  if (access == SessionAccess::kUnavailable ||
      access == SessionAccess::kUnknown) {
    ret.Clear();
    ret.set_err(std::string(StoreFailureCode(access)));
  } else if (access == SessionAccess::kNoPlayer ||
             access == SessionAccess::kBadToken) {
    ret.Clear();
  }
  return ret;
}

inline constexpr size_t kMaxIdempotencyKeyBytes = 64;

// The request's idempotency key: nullopt without the header, an empty text
// when the header is malformed.
std::optional<std::string> IdempotencyKey(const utils::Header& header);

// A bet the session can hold and charge: finite and at least the money
// precision (every session amount is rounded to 9 decimals, so a smaller
// bet would be charged nothing yet paid its wins).
inline constexpr double kMoneyPrecision = 1e-9;
inline bool PlayableBet(double bet) {
  return std::isfinite(bet) && bet >= kMoneyPrecision;
}

namespace internal {

// The player from the headers, or nullopt after logging the refusal.
std::optional<Player> CheckPlayer(const utils::Header& header,
                                  const AccessRules& rules);
void LogBadToken(const Player& player);

// The fingerprint a reply is kept with: of the route and the request's
// known fields (logic::kReplyFingerprintBytes hex digits).
std::string ReplyFingerprint(std::string_view route,
                             const google::protobuf::Message& in);
// Puts the kept `value` (fingerprint + reply) into `ret` when it was kept
// for `fingerprint`; else sets "server.idem". Returns kReplayed or
// kKeyRefused.
SessionAccess ServeKept(std::string_view value, std::string_view fingerprint,
                        google::protobuf::Message& ret);
void SetError(google::protobuf::Message& ret, std::string_view code);

}  // namespace internal

template <class Change>
SessionAccess AccessSession(const utils::Header& header,
                            const AccessRules& rules, Change&& change,
                            std::string* kept_reply) {
  std::optional<Player> player = internal::CheckPlayer(header, rules);
  if (!player) return SessionAccess::kNoPlayer;
  const std::string token = utils::GetToken(header);
  const store::Outcome o = store::Access(
      store::DefaultStore(), player->gameType, player->uid, &token,
      [&](logic::Slot& slot) { return change(slot, std::as_const(*player)); },
      kept_reply);
  switch (o) {
    case store::Outcome::kDone:
      return SessionAccess::kDone;
    case store::Outcome::kRefused:
      internal::LogBadToken(*player);
      return SessionAccess::kBadToken;
    case store::Outcome::kUnknown:
      return SessionAccess::kUnknown;
    case store::Outcome::kReplayed:
      return SessionAccess::kReplayed;
    case store::Outcome::kContended:
      // A keyed request tells its client to send again: the key makes
      // that safe, and the other instance may be playing this very request.
      if (kept_reply != nullptr) return SessionAccess::kKeyBusy;
      break;
    case store::Outcome::kUnavailable:
      break;
  }
  return SessionAccess::kUnavailable;
}

template <class Ret, class Change>
SessionAccess AccessSessionOnce(const utils::Header& header,
                                const AccessRules& rules,
                                std::string_view route,
                                const google::protobuf::Message& in, Ret& ret,
                                Change&& change, bool keep) {
  const std::optional<std::string> key = IdempotencyKey(header);
  if (!key) return AccessSession(header, rules, change);
  if (key->empty()) {
    ret.Clear();
    internal::SetError(ret, code::kKeyRefused);
    return SessionAccess::kKeyRefused;
  }
  const std::string fingerprint = internal::ReplyFingerprint(route, in);
  std::optional<SessionAccess> served;
  std::string kept;
  SessionAccess a = AccessSession(
      header, rules,
      [&](logic::Slot& slot, const Player& player) {
        served.reset();
        slot.pending->replyKey = *key;
        if (const logic::KeptReply* r = slot.replies.Find(*key)) {
          served = internal::ServeKept(r->value, fingerprint, ret);
          return false;
        }
        const bool changed = change(slot, player);
        if (changed && keep) {
          slot.pending->replyValue = fingerprint + ret.SerializeAsString();
        }
        return changed;
      },
      &kept);
  if (a == SessionAccess::kReplayed) {
    return internal::ServeKept(kept, fingerprint, ret);
  }
  if (a == SessionAccess::kDone && served) return *served;
  if (a == SessionAccess::kKeyBusy) {
    ret.Clear();
    internal::SetError(ret, code::kKeyBusy);
  }
  return a;
}

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_SESSION_ACCESS_H_
