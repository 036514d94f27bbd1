// The return-to-player factor a session plays with.
#ifndef MOSVEK_LIB_GAME_RTP_RTP_H_
#define MOSVEK_LIB_GAME_RTP_RTP_H_

#include "lib/game/logic/slot.h"

namespace rtp {

// Used when a session has no valid setting of its own.
inline constexpr double defaultRtp = 0.98;

// The session's `Rtp` when 0.9 < Rtp <= 1, else `defaultRtp`.
// REQUIRES: the session lock is held.
double GetRtp(const logic::Slot& slot);

}  // namespace rtp

#endif  // MOSVEK_LIB_GAME_RTP_RTP_H_
