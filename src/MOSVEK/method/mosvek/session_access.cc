#include "src/MOSVEK/method/mosvek/session_access.h"

#include "lib/game/logic/registry.h"
#include "lib/orvo-server-core/core/flog/flog.h"

namespace mosvek {

std::unique_lock<logic::Slot> LockWithToken(logic::Slot& slot,
                                            const utils::Header& header,
                                            std::string_view uid,
                                            std::string_view gameType) {
  std::unique_lock<logic::Slot> lock(slot);
  if (!logic::TokenMatches(slot, utils::GetToken(header))) {
    lock.unlock();
    FLOG_WARN("token error", uid, gameType);
    return {};
  }
  return lock;
}

std::optional<GameSession> OpenGameSession(const utils::Header& header,
                                           const char* uidError,
                                           GameTypeLog gameTypeLog) {
  GameSession s;
  s.uid = utils::GetUid(header);
  if (s.uid.empty()) {
    FLOG_ERROR(uidError);
    return std::nullopt;
  }
  s.gameType = utils::GetGameType(header);
  if (s.gameType != kGameType) {
    if (gameTypeLog == GameTypeLog::kWithTypes) {
      FLOG_ERRORF("gameType error \n %s %s", s.gameType, kGameType);
    } else {
      FLOG_ERROR("gameType error \n");
    }
    return std::nullopt;
  }
  s.slot = logic::GetNewSlot(s.gameType, s.uid);
  s.lock = LockWithToken(*s.slot, header, s.uid, s.gameType);
  if (!s.lock) return std::nullopt;
  return s;
}

}  // namespace mosvek
