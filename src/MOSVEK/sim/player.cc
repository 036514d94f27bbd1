#include "src/MOSVEK/sim/player.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "lib/game/logic/registry.h"
#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/method/mosvek/operations.h"
#include "src/MOSVEK/method/mosvek/play.h"

namespace sim {
namespace {

constexpr double kBet = 1;
constexpr int64_t kWaitingChoice = 1;  // session Status: a series waits

}  // namespace

Player::Player(slots::random::IRandom& random, Choose choose)
    : random_(random),
      choose_(choose),
      slot_(logic::New(kSimGameType, kSimUid)) {}

int64_t Player::nextMode() {
  switch (choose_) {
    case Choose::kSticky:
      return kStickyMode;
    case Choose::kRaining:
      return kRainingMode;
    case Choose::kAlternate:
      break;
  }
  return (alternate_++ % 2 == 0) ? kStickyMode : kRainingMode;
}

void Player::OnImages(const json::List<json::ImagePtr>& images, int32_t stype,
                      bool isFree) {
  if (stype == config::kBoughtTrigger && !images.empty() && images.front()) {
    hiddenTrigger_ = !images.front()->WonFreeSpins;
  }
  if (!isFree && !images.empty() && images.front()) {
    triggerScatters_ = images.front()->ScatterCount;
  }
  if (!countSymbols_) return;
  for (const json::ImagePtr& img : images) {
    if (!img) continue;
    for (const json::WinCombo& combo : img->WinCombo) {
      if (combo.Card >= 0 && combo.Card < static_cast<int64_t>(kSymbols)) {
        // A combination pays its WinGold times its wild multiplier.
        tally_->perSymbol[static_cast<size_t>(combo.Card)] +=
            combo.WinGold * static_cast<double>(combo.Mul);
      }
    }
  }
}

void Player::OnCapped(double cut) {
  capped_ = true;
  capCut_ += cut;
}

double Player::spin() {
  slot::SpinReq req;
  req.set_bet(kBet);
  slot::SpinRet ret;
  std::lock_guard<logic::Slot> lock(*slot_);
  if (!mosvek::PlaySpin(*slot_, req, kSimUid, kSimGameType, random_, ret,
                        this)) {
    throw std::runtime_error("the session refused a spin: " + ret.err());
  }
  // At bet 1 the spin's multiple is its win.
  return ret.mul();
}

double Player::playSeries(int64_t mode, Tally& t, bool count) {
  double total = 0;
  for (;;) {
    {
      std::lock_guard<logic::Slot> lock(*slot_);
      if (slot_->Status.Get() != kWaitingChoice) break;
      slot::PlayerSelectReq req;
      req.set_select(static_cast<int32_t>(mode));
      slot::PlayerSelectRet ret;
      mosvek::SelectMode(*slot_, req, ret);
    }
    int64_t length = 0;
    double win = 0;
    for (;;) {
      {
        std::lock_guard<logic::Slot> lock(*slot_);
        if (slot_->FgCount.Get() <= 0) break;
      }
      win += spin();
      ++length;
    }
    if (count) t.free[ModeIndex(mode)].Add(length, win);
    total += win;
  }
  return total;
}

double Player::PlayStake(Tally& t) {
  tally_ = &t;
  countSymbols_ = true;
  capped_ = false;
  capCut_ = 0;
  const double base = spin();
  bool won;
  {
    std::lock_guard<logic::Slot> lock(*slot_);
    won = slot_->Status.Get() == kWaitingChoice;
  }
  double free = 0;
  if (won) {
    ++t.triggers;
    const int64_t scatters = triggerScatters_;
    free = playSeries(nextMode(), t, true);
    t.byScatter[ScatterSlot(scatters)].Add(free);
  }
  countSymbols_ = false;
  const double win = base + free;
  t.baseWin += base;
  t.baseWinSquares += base * base;
  if (base > 0) ++t.baseHits;
  t.freeWin += free;
  t.freeWinSquares += free * free;
  t.stakes.Add(win);
  if (win > 0) ++t.hits;
  if (capped_) {
    ++t.capped.rounds;
    t.capped.cut += capCut_;
  }
  ++t.buckets[BucketOf(win)];
  return win;
}

double Player::PlayBuy(int64_t mode, Tally& t) {
  tally_ = &t;
  countSymbols_ = false;
  {
    std::lock_guard<logic::Slot> lock(*slot_);
    slot::BuyFreeReq req;
    req.set_bet(kBet);
    req.set_count(1);
    req.set_buybonus(mosvek::kBuyBonus);
    slot::BuyFreeRet ret;
    mosvek::PurchaseBonus(*slot_, req, ret);
    if (ret.count() != 1) {
      throw std::runtime_error("the session refused a purchase");
    }
  }
  hiddenTrigger_ = false;
  capped_ = false;
  capCut_ = 0;
  const double trigger = spin();
  BuyTally& b = t.buy[ModeIndex(mode)];
  if (hiddenTrigger_) ++b.hiddenTriggers;
  const int64_t scatters = triggerScatters_;
  const double win = trigger + playSeries(mode, t, false);
  b.wins.Add(win);
  b.byScatter[ScatterSlot(scatters)].Add(win);
  if (capped_) {
    ++b.capped.rounds;
    b.capped.cut += capCut_;
  }
  return win;
}

}  // namespace sim
