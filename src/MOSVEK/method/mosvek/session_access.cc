#include "src/MOSVEK/method/mosvek/session_access.h"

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

}  // namespace mosvek
