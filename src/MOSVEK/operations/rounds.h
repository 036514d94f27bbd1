// The record of each settled round: built under the session lock as the
// spin settles, kept with the session for recall (the latest ten) and, with a
// shared store, archived; and played again from its draws and the state it
// started from, which rebuilds what the player was shown and checks the
// record.
//
//   std::string start = StartState(slot, req.bet());  // before the spin
//   std::string draws;
//   slots::random::DrawRecorder rec(streams, draws);
//   ... PlaySpin(slot, req, ..., rec, ret, nullptr, &played) ...
//   RecordRound(slot, start, std::move(draws), mode, played, ret,
//               /*archive=*/true);
//
//   ReplayResult r = ReplayRound(record);
//   if (!r.reproduced) std::cerr << r.problem;
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_ROUNDS_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_ROUNDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "lib/game/logic/slot.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/operations/play.h"

namespace mosvek {

// Hex digits of the maths digest a round kept for recall carries (the
// archived round carries all 64): enough to tell two models apart.
inline constexpr size_t kKeptDigestDigits = 16;

// The session state a round starts from, without secrets (tokens) and
// without the totals no spin reads: a serialized store.SessionRecord. Its
// bet is left out (0) when it is the spin's `requestBet`, which the round
// records. REQUIRES: the session lock is held.
std::string StartState(const logic::Slot& slot, double requestBet);

// Puts the round `ret` settled into `*slot.pending`, `mode` being the
// session's free-spin mode when the spin began (the last free spin of a
// series ends it, and the mode with it): the record kept for
// recall, and with `archive` the full record (the shown result included)
// for the archive; the round events waiting in the session are recorded
// with it and cleared. REQUIRES: the session lock is held.
// A round played on an operator's wallet records its transactions
// (`wallet`).
void RecordRound(logic::Slot& slot, const std::string& start,
                 std::string&& draws, int64_t mode, const PlayedSpin& played,
                 const slot::SpinRet& ret, bool archive,
                 const std::vector<slot::WalletTx>& wallet = {});

// A round's wallet transaction as recorded.
slot::WalletTx WalletTxOf(logic::WalletTask::Kind kind, const std::string& tx,
                          double amount, std::string_view state);

// Fills in what a kept round leaves out because it follows from the rest:
// its kind (from SpinType), time (the milliseconds its id starts with),
// cost (the bet, 100 x the bet for a bought trigger, 0 for a free spin) and,
// when absent, the maths digest of the loaded maths.
void CompleteRound(slot::SpinLogData& r);

// The log line of a committed round.
void LogRound(std::string_view gameType, std::string_view uid,
              const PlayedSpin& played, const slot::SpinRet& ret);

// What playing a recorded round again gave.
struct ReplayResult {
  bool reproduced = false;     // the same shown result (when recorded), win,
                               // balance, free spins left and cap
  bool digestDiffers = false;  // recorded with other maths files
  std::string problem;         // why it was not reproduced
  std::string spinList;        // the shown result the replay gave
};

// Plays `recorded` again from its start state with its draws on the loaded
// maths and compares it with the record. The shown result is compared when
// the record holds one.
ReplayResult ReplayRound(const slot::SpinLogData& recorded);

// `round` as shown in recall: the kept record with its shown result rebuilt
// by replaying it. Without secrets for a player (`forPlayer`: the draws and
// the start state removed). A round that no longer replays (other maths)
// keeps an empty shown result.
slot::SpinLogData ForRecall(std::string_view kept, std::string_view gameType,
                            std::string_view uid, bool forPlayer);

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_ROUNDS_H_
