// The session record in the shared store: a session's values as one
// Protocol Buffers message.
#ifndef MOSVEK_LIB_GAME_STORE_RECORD_H_
#define MOSVEK_LIB_GAME_STORE_RECORD_H_

#include "lib/game/logic/slot.h"
#include "pb/store/session_record.pb.h"

namespace store {

// Every value of the session. REQUIRES: the session lock is held.
SessionRecord ToRecord(const logic::Slot& slot);

// Replaces every value of the session by the record's.
// REQUIRES: the session lock is held.
void FromRecord(const SessionRecord& record, logic::Slot& slot);

}  // namespace store

#endif  // MOSVEK_LIB_GAME_STORE_RECORD_H_
