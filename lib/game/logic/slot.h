// The session record: everything the server knows about one player in one
// game, held in memory only.
//
//   std::shared_ptr<logic::Slot> slot = logic::GetSlot("MOSVEK", "100001");
//   {
//     std::lock_guard<logic::Slot> lock(*slot);
//     slot->FgCount.Set(3);
//     double sum = slot->GetBalance();
//   }
//   slot->SaveUserData();  // after the lock is released
//
// Thread safety: one session is shared by every request for its key. Its
// values have no locks of their own; whoever reads or writes them holds the
// session lock (`Lock`/`Unlock`, or `std::lock_guard` since a Slot is
// BasicLockable). The lock is not reentrant: code that holds it must not call
// `LoadData`, `SaveUserData` or `Heart`. The key, `dbo.GameType` and
// `dbo.Uid` never change after construction and may be read without it.
#ifndef MOSVEK_LIB_GAME_LOGIC_SLOT_H_
#define MOSVEK_LIB_GAME_LOGIC_SLOT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/game/dbo/dbo.h"
#include "lib/game/logic/round_log.h"
#include "lib/game/logic/wallet_tasks.h"

namespace logic {

// Play balance granted to every new session.
inline constexpr double kStartBalance = 100000;

// The registry key of (game type, player id): the game type's length in
// decimal, ':', the game type, then the player id. The length makes the key
// say where the game type ends, so no two pairs share a key (plain
// concatenation gave ("MOSVEK1", "23") and ("MOSVEK", "123") one session).
inline std::string SessionMapKey(std::string_view game_type,
                                 std::string_view uid) {
  std::string key = std::to_string(game_type.size());
  key.reserve(key.size() + 1 + game_type.size() + uid.size());
  key.append(1, ':').append(game_type).append(uid);
  return key;
}

// The (game type, player id) of a registry key; nullopt for a text that is
// not one.
std::optional<std::pair<std::string, std::string>> SplitSessionMapKey(
    std::string_view key);

class Slot {
 public:
  // A session of `game_type` and `uid` whose values are not created yet
  // (no keys, all zero); `LoadData` creates them.
  Slot(std::string_view game_type, std::string_view uid);
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Creates the values with their defaults and grants the starting balance,
  // under the session lock. Does nothing when the process-wide registry
  // already holds a session under this session's key.
  void LoadData();

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  // Lockable, so std::lock_guard / std::unique_lock work.
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }

  // Sessions are not persisted: takes and releases the lock, then reports
  // success (empty text). REQUIRES: the calling thread does not hold the lock.
  std::string SaveUserData();
  // Takes and releases the lock, then returns 0.
  // REQUIRES: the calling thread does not hold the lock.
  int64_t Heart();

  // Gives every value its default again and grants the starting balance, as
  // for a new session; its rounds, kept replies and round events go too.
  // REQUIRES: the session lock is held.
  void ResetToDefaults();

  // `Balance` + `RealBalance`. REQUIRES: the session lock is held.
  double GetBalance() const { return Balance.Get() + RealBalance.Get(); }
  const std::string& GetGameType() const { return dbo.GameType; }
  // The session's registry key (see SessionMapKey).
  std::string Key() const { return SessionMapKey(dbo.GameType, dbo.Uid); }

  dbo::Dbo dbo;
  dbo::DboFloat Balance;      // "balance": the play balance
  dbo::DboFloat Bet;          // "bet": the current bet
  dbo::DboInt FreeSpCount;    // "freeSpCount": bought bonuses not yet played
  dbo::DboFloat RealBalance;  // "realBalance": nothing credits it from outside
  dbo::DboString Ops;         // "ops": operator name for the random streams
  dbo::DboString Opid;        // "opid"
  dbo::DboString IsAddBalance;  // "isAddBalance": "1" once granted
  dbo::DboFloat SpinBalance;    // "spinBalance": total of all spin costs
  dbo::DboInt SpinCount;        // "spinCount"
  dbo::DboFloat WinBalance;     // "winBalance": total of all wins
  dbo::DboInt WinCount;         // "winCount"
  dbo::DboString OpToken;       // "optoken"
  dbo::DboString Token;         // "token": set by the guest login
  dbo::DboString Pic;           // "pic"
  dbo::DboInt FgCount;          // "FgCount": free spins still to play
  dbo::DboInt Select;           // "Select": the chosen free-spin mode
  dbo::DboString Data;          // "Data": the pending free-spin document (JSON)
  dbo::DboInt Status;           // "Status": the free-spin stage
  dbo::DboString OrderID;       // "OrderID"
  dbo::DboInt SpinType;         // "SpinType": kind of the coming spin
  dbo::DboInt Idx;              // "Idx"
  dbo::DboString DCFree;        // "DCFree"
  dbo::DboFloat Rtp;            // "Rtp": return-to-player setting, see GetRtp

  // Version of the shared store's record these values were read from or
  // last written as: 0 when none is stored, -1 when unknown (the copy must
  // be read again). Unused by the memory store. Guarded by the session lock.
  int64_t storeVersion = 0;

  // Events that belong to the next round: bonuses bought and the free-spin
  // mode chosen (0: none) since the last round. Stored with the values.
  int64_t roundBought = 0;
  int32_t roundSelected = 0;
  // The latest rounds, for recall. Kept here by the memory store; a shared
  // store keeps them beside the stored values instead.
  RoundLog rounds;
  // Replies kept under idempotency keys: every one for the memory store,
  // those committed through this instance for a shared store (which checks
  // its own). Entries never change once kept.
  ReplyLog replies;
  // Play on an operator's wallet: the wallet's currency (empty for a guest),
  // what the session still owes the wallet, and when that is next due
  // (milliseconds since epoch; 0 when nothing is owed). A session that owes
  // anything is never dropped as idle. Stored with the values.
  std::string currency;
  WalletTasks walletTasks;
  int64_t walletDueMs = 0;
  // Whether the session plays on an operator's wallet.
  bool OnWallet() const { return !currency.empty(); }

  // What the change under way adds beside the values (see PendingCommit):
  // set by store::Access for the length of one try of a change, under the
  // session lock, and null otherwise (kept out of the session so an idle
  // one does not carry its room).
  PendingCommit* pending = nullptr;

 private:
  friend class SlotRegistry;
  // Creates the values and grants the starting balance, without consulting
  // any registry. REQUIRES: the session lock is held.
  void createValues();

  std::mutex mu_;
};

// A new session with its defaults (`LoadData`). It is not registered.
std::shared_ptr<Slot> New(std::string_view game_type, std::string_view uid);

// A new session with its defaults whatever any registry holds. It is not
// registered.
std::shared_ptr<Slot> Fresh(std::string_view game_type, std::string_view uid);

// Whether `header_token` is the session's token, compared in constant time.
// False when the session has no token (no login has set it).
// REQUIRES: the session lock is held.
bool TokenMatches(const Slot& slot, std::string_view header_token);

}  // namespace logic

#endif  // MOSVEK_LIB_GAME_LOGIC_SLOT_H_
