/*
 * Vets the headers of a request before its session is reached, and recognises a request sent
 * again. The access templates call CheckPlayer ahead of the store, and read the idempotency key
 * ahead of both. A keyed reply is stored as a fixed-length fingerprint followed directly by the
 * serialized reply, so ReplyFingerprint and ServeKept must agree on that length.
 */
#include "src/MOSVEK/operations/session_access.h"
#include "src/MOSVEK/operations/reply_codes.h"

#include <algorithm>
#include <cctype>

#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/request_outcome.h"
#include "src/MOSVEK/config/digest.h"

namespace mosvek::internal {

std::optional<Player> CheckPlayer(const utils::Header& header,
                                  const AccessRules& rules) {
  Player p;
  p.uid = utils::GetUid(header);
  if (p.uid.empty()) {
    FLOG_ERROR(rules.uidError);
    return std::nullopt;
  }
  p.gameType = utils::GetGameType(header);
  // Overlong ids are refused like a missing uid, before they can select a session.
  if (p.uid.size() > config::kMaxIdBytes ||
      p.gameType.size() > config::kMaxIdBytes) {
    FLOG_ERROR(rules.uidError);
    return std::nullopt;
  }
  if (rules.gameType && p.gameType != kGameType) {
    if (*rules.gameType == GameTypeLog::kWithTypes) {
      FLOG_ERRORF("gameType error \n %s %s", p.gameType, kGameType);
    } else {
      FLOG_ERROR("gameType error \n");
    }
    return std::nullopt;
  }
  return p;
}

void LogBadToken(const Player& player) {
  FLOG_WARN("token error", player.uid, player.gameType);
}

// The newline keeps the end of the route apart from the request bytes. Changing the route, the
// serialization or the length makes replies already kept fail the comparison in ServeKept.
std::string ReplyFingerprint(std::string_view route,
                             const google::protobuf::Message& in) {
  std::string text(route);
  text += '\n';
  in.AppendToString(&text);
  return config::Sha256Hex(text).substr(0, logic::kReplyFingerprintBytes);
}

// Works through reflection because callers hold just the base message; a reply type without an
// `err` field is left as it is.
void SetError(google::protobuf::Message& ret, std::string_view code) {
  const google::protobuf::FieldDescriptor* err =
      ret.GetDescriptor()->FindFieldByName("err");
  if (err != nullptr) {
    ret.GetReflection()->SetString(&ret, err, std::string(code));
  }
}

SessionAccess ServeKept(std::string_view value, std::string_view fingerprint,
                        google::protobuf::Message& ret) {
  ret.Clear();
  // The length is tested first, so a value too short to hold a fingerprint is refused.
  if (value.size() < logic::kReplyFingerprintBytes ||
      value.substr(0, logic::kReplyFingerprintBytes) != fingerprint) {
    SetError(ret, code::kKeyRefused);
    return SessionAccess::kKeyRefused;
  }
  const std::string_view reply = value.substr(logic::kReplyFingerprintBytes);
  if (!ret.ParseFromArray(reply.data(), static_cast<int>(reply.size()))) {
    // Kept by this server, so it always reads; refuse rather than guess.
    FLOG_ERROR("kept reply does not read");
    // A failed parse can leave some fields filled, so they are dropped before the error is set.
    ret.Clear();
    SetError(ret, code::kKeyRefused);
    return SessionAccess::kKeyRefused;
  }
  metrics::Server().replays.Inc();
  return SessionAccess::kReplayed;
}

}  // namespace mosvek::internal

namespace mosvek {

std::optional<std::string> IdempotencyKey(const utils::Header& header) {
  constexpr std::string_view kName = "Idempotency-Key";
  for (const auto& [name, value] : header.fields()) {
    // Equal lengths are required first, since std::equal would otherwise read past the end of
    // kName for a longer header name.
    if (name.size() != kName.size() ||
        !std::equal(name.begin(), name.end(), kName.begin(),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    })) {
      continue;
    }
    const bool wellFormed =
        !value.empty() && value.size() <= kMaxIdempotencyKeyBytes &&
        std::all_of(value.begin(), value.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                 c == '_' || c == '.' || c == ':';
        });
    // The first header of this name decides, even when malformed: 64 allowed characters pass,
    // while 65, or "a b", give the empty text that AccessSessionOnce refuses.
    return wellFormed ? value : std::string();
  }
  return std::nullopt;
}

std::string_view StoreFailureCode(SessionAccess a) {
  const std::string_view code =
      a == SessionAccess::kUnknown ? code::kStoreUnknown : code::kStore;
  utils::NoteRequestOutcome(code);
  return code;
}

}  // namespace mosvek
