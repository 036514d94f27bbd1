#include "src/MOSVEK/method/mosvek/session_access.h"

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/request_outcome.h"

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

}  // namespace mosvek::internal

namespace mosvek {

std::string_view StoreFailureCode(SessionAccess a) {
  const std::string_view code =
      a == SessionAccess::kUnknown ? "server.store.unknown" : "server.store";
  utils::NoteRequestOutcome(code);
  return code;
}

}  // namespace mosvek
