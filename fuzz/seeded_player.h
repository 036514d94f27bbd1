// One logged-in guest player whose session a fuzz target puts back into a
// known state before every input, so no input depends on the ones before.
//
//   fuzz::SeededPlayer player;           // after the game files are loaded
//   player.Reset(fuzz::Stage::kChoosing);
//   mosvek::Spin(player.header(), req);
//   player.CheckMoney();                 // aborts on a broken balance
//
// Thread-compatible: one fuzzing thread.
#ifndef MOSVEK_FUZZ_SEEDED_PLAYER_H_
#define MOSVEK_FUZZ_SEEDED_PLAYER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lib/game/logic/slot.h"
#include "lib/utils/header.h"

namespace fuzz {

enum class Stage {
  kFresh,     // a new player: starting balance, no series
  kChoosing,  // a bonus bought, its free-spin mode not chosen yet
  kPlaying,   // a bought series under way in the mode chosen
};
inline constexpr int kStages = 3;

class SeededPlayer {
 public:
  // Logs a guest in through the login operation.
  SeededPlayer();

  // Puts every session value back to its default, then plays the steps that
  // lead to `stage` (`mode` is the free-spin mode chosen for kPlaying).
  void Reset(Stage stage, int32_t mode = 1);

  // The headers of a request from this player: uid, gt and token.
  const utils::Header& header() const { return header_; }
  logic::Slot& slot() { return *slot_; }

  // Aborts when a balance or the bet is not a finite amount, or a balance
  // went below zero: money must never break whatever a request says.
  void CheckMoney();

 private:
  utils::Header header_;
  std::shared_ptr<logic::Slot> slot_;
};

}  // namespace fuzz

#endif  // MOSVEK_FUZZ_SEEDED_PLAYER_H_
