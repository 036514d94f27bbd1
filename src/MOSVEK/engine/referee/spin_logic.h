// The spin state machine: plays one spin of a session and carries its
// free-spin series from one spin to the next in the free-spin document.
//
//   std::lock_guard<logic::Slot> lock(*slot);
//   spin::SpinLogicReq req;
//   req.set_bet(1);
//   req.set_randomtype(2);
//   slots::random::Random random(ops, false, true);
//   spin::SpinLogicRet ret =
//       handle::SpinLogicRealAxis(config::LoadedMaths(), *slot, req, random);
//   // store ret.data() in Data, ret.fgcount() in FgCount, ret.status() in
//   // Status, and pay ret.win()
//
// Amounts in the result (win, the images, the document) are money: the
// engine's multiples of the bet times `bet`, rounded to 9 decimals.
//
// Thread safety: reads and writes the session it is handed, so the caller
// holds that session's lock; spins of different sessions may run at once.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_SPIN_LOGIC_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_SPIN_LOGIC_H_

#include "lib/game/logic/slot.h"
#include "lib/slots/random/irandom.h"
#include "pb/slotLogic/spin_logic.pb.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"

namespace handle {

// Sees the images of every spin the engine plays, in money, before they are
// written into the result: for callers that account for what a spin showed
// (the simulator) without reading the result's JSON back.
class SpinObserver {
 public:
  virtual ~SpinObserver() = default;
  // `stype` as requested; `isFree` when the spin was a free spin.
  virtual void OnImages(const json::List<json::ImagePtr>& images, int32_t stype,
                        bool isFree) = 0;
  // Whether the result carries the images as JSON (`spinlist`): a caller
  // that reads them here and sends no reply can leave that text unwritten.
  virtual bool WantsSpinList() const { return true; }
  // The spin took its round to the win cap; `cut` (money) is what its own
  // win lost to it. The spins the series did not play are not counted.
  virtual void OnCapped(double cut) { static_cast<void>(cut); }
};

// Plays one spin with `maths`, every draw from `random`. Reads `stype` and
// `bet` of `in`, and the session's `Data`, `FgCount`, `Status` and `Rtp`. At
// the end of a free-spin series it sets the session's `Select` to -1 and
// reports `status` 1 when another won series is waiting. With a win cap
// (`maxWin` of the maths), a spin that takes its round to the cap is cut to
// it, ends the series (or starts none) and sets `maxWin`. `observer`, when
// given, sees the spin's images. Failures are logged, never returned.
// REQUIRES: the session lock is held.
spin::SpinLogicRet SpinLogicRealAxis(const config::Maths& maths,
                                     logic::Slot& slotLogic,
                                     const spin::SpinLogicReq& in,
                                     slots::random::IRandom& random,
                                     SpinObserver* observer = nullptr);

}  // namespace handle

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_SPIN_LOGIC_H_
