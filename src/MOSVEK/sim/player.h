// One simulated player: an in-memory session played through the same
// functions as the spin, mode-choice and purchase operations (pricing, the
// spin state machine, settlement), without HTTP, at bet 1. Every win it
// counts is what the session was paid.
//
//   sim::ChunkStreams streams(seed, sim::kBaseDomain, 0);
//   slots::random::ThreadGenerators use(streams.pro(), streams.order());
//   sim::Player player(streams, sim::Choose::kRaining);
//   sim::Tally t;
//   for (int i = 0; i < 1000; ++i) player.PlayStake(t);
//
// Not thread-safe: one player per thread. Throws std::runtime_error when the
// session refuses a spin (an unplayable configuration, or a fault).
#ifndef MOSVEK_SRC_MOSVEK_SIM_PLAYER_H_
#define MOSVEK_SRC_MOSVEK_SIM_PLAYER_H_

#include <cstdint>
#include <memory>

#include "lib/game/logic/slot.h"
#include "lib/slots/random/irandom.h"
#include "src/MOSVEK/method/handle/spin_logic.h"
#include "src/MOSVEK/sim/tally.h"

namespace sim {

// How a won series picks its mode.
enum class Choose { kSticky, kRaining, kAlternate };

// The session's player id and game type. The id is as short as a player's,
// so that an order id (the id and nine base-32 digits) fits a string's
// inline storage as it does in play, instead of taking an allocation.
inline constexpr const char* kSimUid = "sim";
inline constexpr const char* kSimGameType = "MOSVEK";

class Player : private handle::SpinObserver {
 public:
  Player(slots::random::IRandom& random, Choose choose);

  // One base spin and every series it wins, played to the end.
  // Returns the stake's win.
  double PlayStake(Tally& t);

  // One bonus bought at bet 1 in `mode` (kStickyMode or kRainingMode): the
  // purchase, its trigger spin and the series. Returns the purchase's win.
  double PlayBuy(int64_t mode, Tally& t);

  logic::Slot& session() { return *slot_; }

 private:
  // Plays one spin at bet 1; returns what it paid.
  double spin();
  // Chooses modes and plays every waiting series; adds each to `t.free`
  // when `count` is set. Returns their win.
  double playSeries(int64_t mode, Tally& t, bool count);
  int64_t nextMode();

  void OnImages(const json::List<json::ImagePtr>& images, int32_t stype,
                bool isFree) override;
  // The simulator reads the images above and sends no reply.
  bool WantsSpinList() const override { return false; }
  void OnCapped(double cut) override;

  slots::random::IRandom& random_;
  Choose choose_;
  int64_t alternate_ = 0;
  std::shared_ptr<logic::Slot> slot_;
  Tally* tally_ = nullptr;       // where the observer counts symbol wins
  bool countSymbols_ = false;    // base stakes only
  bool hiddenTrigger_ = false;   // the latest bought trigger showed none
  int64_t triggerScatters_ = 0;  // scatters of the latest trigger image
  bool capped_ = false;          // the round reached the win cap
  double capCut_ = 0;            // what the cap cut from the round
};

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_PLAYER_H_
