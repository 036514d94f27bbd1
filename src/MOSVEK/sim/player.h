// One simulated player: a session played on the engine core with the
// pricing, mode choice, purchase and balance changes of the server's spin,
// mode-choice and purchase operations, without HTTP or the wire documents,
// at bet 1. Every win it counts is what the session was paid; the session's
// free-spin document is written only when session() is asked for.
//
//   sim::ChunkStreams streams(seed, sim::kBaseDomain, 0);
//   slots::random::ThreadGenerators use(streams.pro(), streams.order());
//   sim::Player player(streams, sim::Choose::kRaining);
//   sim::Tally t;
//   for (int i = 0; i < 1000; ++i) player.PlayStake(t);
//
// Not thread-safe: one player per thread. Throws std::runtime_error when the
// loaded maths cannot be played by the core, or the session refuses a spin
// (an unplayable configuration, or a fault).
#ifndef MOSVEK_SRC_MOSVEK_SIM_PLAYER_H_
#define MOSVEK_SRC_MOSVEK_SIM_PLAYER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lib/game/logic/slot.h"
#include "src/MOSVEK/engine/core.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/spin_price.h"
#include "src/MOSVEK/sim/streams.h"
#include "src/MOSVEK/sim/tally.h"

namespace sim {

// How a won series picks its mode.
enum class Choose { kSticky, kRaining, kAlternate };

// The session's player id and game type.
inline constexpr const char* kSimUid = "sim";
inline constexpr const char* kSimGameType = "MOSVEK";

class Player {
 public:
  // Draws from `streams` (the core's draws: see CoreDraws).
  Player(ChunkStreams& streams, Choose choose);

  // One base spin and every series it wins, played to the end.
  // Returns the stake's win.
  double PlayStake(Tally& t);

  // One bonus bought at bet 1 in `mode` (kStickyMode or kRainingMode): the
  // purchase, its trigger spin and the series. Returns the purchase's win.
  double PlayBuy(int64_t mode, Tally& t);

  // The session as the server's operations leave it, its free-spin
  // document written from the series now.
  logic::Slot& session();

 private:
  // Plays one spin at bet 1; returns what it paid.
  double spin();
  // Counts what the spin's image shows.
  void observe(int64_t kind, bool wasFree, const engine::Result& r);
  // Chooses modes and plays every waiting series; adds each to `t.free`
  // when `count` is set. Returns their win.
  double playSeries(int64_t mode, Tally& t, bool count);
  int64_t nextMode();

  CoreDraws draws_;
  engine::Model model_;
  Choose choose_;
  int64_t alternate_ = 0;
  std::shared_ptr<logic::Slot> slot_;
  engine::Series series_;
  std::unique_ptr<engine::Image> image_;
  // The free-spin document's trigger images, and its text.
  json::List<json::ImagePtr> triggers_;
  std::string document_;
  bool spun_ = false;
  Tally* tally_ = nullptr;       // where the spins count symbol wins
  bool countSymbols_ = false;    // base stakes only
  bool hiddenTrigger_ = false;   // the latest bought trigger showed none
  int64_t triggerScatters_ = 0;  // scatters of the latest trigger image
  bool capped_ = false;          // the round reached the win cap
  double capCut_ = 0;            // what the cap cut from the round
};

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_PLAYER_H_
