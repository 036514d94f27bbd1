/*
 * Logs one guest in, then rebuilds its session by replaying real operations. The constructor fills
 * the headers and slot that the other methods share. Reset stops at the stage asked for;
 * CheckMoney reads the amounts under the slot's lock.
 */
#include "fuzz/seeded_player.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/game/logic/registry.h"
#include "pb/auth2/auth2.pb.h"
#include "pb/slot/slot.pb.h"
#include "src/Auth/method/auth.h"
#include "src/MOSVEK/operations/operations.h"

namespace fuzz {

SeededPlayer::SeededPlayer() {
  auth2::AuthReq req;
  req.set_gametype("MOSVEK");
  auth2::AuthRet ret = auth::Auth({}, req).ret;
  header_.Add("uid", ret.user().uid());
  header_.Add("gt", "MOSVEK");
  header_.Add("token", ret.token());
  slot_ = logic::GetSlot("MOSVEK", ret.user().uid());
}

void SeededPlayer::Reset(Stage stage, int32_t mode) {
  {
    std::lock_guard<logic::Slot> lock(*slot_);
    slot_->ResetToDefaults();
    // The reset puts the token back to its default too, so the one the headers carry is stored
    // again.
    slot_->Token.Set(header_.Get("token"));
  }
  if (stage == Stage::kFresh) return;
  slot::BuyFreeReq buy;
  buy.set_bet(2);
  mosvek::BuyFree(header_, buy);
  if (stage == Stage::kChoosing) return;
  slot::PlayerSelectReq select;
  select.set_select(mode);
  mosvek::PlayerSelect(header_, select);
}

void SeededPlayer::CheckMoney() {
  std::lock_guard<logic::Slot> lock(*slot_);
  const double balance = slot_->Balance.Get(), real = slot_->RealBalance.Get();
  const double bet = slot_->Bet.Get();
  // NaN < 0 is false, so the sign tests alone would let a NaN through.
  if (!std::isfinite(balance) || !std::isfinite(real) || !std::isfinite(bet) ||
      balance < 0 || real < 0) {
    std::fprintf(stderr, "broken money: balance %.17g, real %.17g, bet %.17g\n",
                 balance, real, bet);
    std::abort();
  }
}

}  // namespace fuzz
