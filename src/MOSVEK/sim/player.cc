/*
 * Plays stakes and purchases on a single session and adds what they pay to the caller's Tally. A
 * spin is priced against the session, played by the engine, observed while its image is fresh, and
 * then settled back into the session. PlayStake and PlayBuy steer by the session's own Status and
 * FgCount, so each spin must be settled before they look for a waiting series. The cap, scatter
 * and hidden-trigger members carry facts from the spins up to the round that tallies them.
 */
#include "src/MOSVEK/sim/player.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "lib/game/logic/registry.h"
#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/wire.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/play.h"
#include "src/MOSVEK/operations/settlement.h"

namespace sim {
namespace {

// The tallies keep wins but no stake amounts, so the report can read a mean win as a return only
// while the bet is 1.
constexpr double kBet = 1;
constexpr int64_t kWaitingChoice = 1;  // session Status: a series waits

// Runs in the constructor's initialiser list, so maths the core rejects throw before a session is
// created.
engine::Model CheckedModel() {
  utils::Expected<engine::Model> model =
      engine::Model::Of(config::LoadedMaths());
  if (!model.ok()) {
    throw std::runtime_error("the engine core cannot play the maths: " +
                             model.status().message());
  }
  return *model;
}

[[noreturn]] void Refused(const std::string& code) {
  throw std::runtime_error("the session refused a spin: " + code);
}

}  // namespace

Player::Player(ChunkStreams& streams, Choose choose)
    : draws_(streams),
      model_(CheckedModel()),
      choose_(choose),
      slot_(logic::New(kSimGameType, kSimUid)),
      image_(std::make_unique<engine::Image>()) {}

// The counter moves only under kAlternate: 0 gives sticky, 1 raining, 2 sticky again. Each call
// uses up a turn, so call it once per won stake.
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

logic::Slot& Player::session() {
  if (spun_ &&
      json::MarshalJSON(engine::WireDocument(series_, triggers_), &document_)) {
    std::lock_guard<logic::Slot> lock(*slot_);
    slot_->Data.Set(document_);
  }
  return *slot_;
}

void Player::observe(int64_t kind, bool wasFree, const engine::Result& r) {
  const engine::Image& image = *image_;
  // A bought trigger is never capped: it shows what it was drawn with.
  if (kind == config::kBoughtTrigger) hiddenTrigger_ = !image.wonFreeSpins;
  // Free spins leave the count alone, so it still describes the trigger after the series has been
  // played.
  if (!wasFree) triggerScatters_ = image.scatters;
  if (r.maxWin) {
    capped_ = true;
    // Summed over the round's spins, while the flag makes the round count once.
    capCut_ += r.cut;
  }
  if (!countSymbols_) return;
  for (size_t i = 0; i < image.winCount; ++i) {
    const engine::Win& w = image.wins[i];
    if (w.symbol < kSymbols) {
      // A combination pays its pay times its wild multiplier.
      tally_->perSymbol[w.symbol] += w.pay * static_cast<double>(w.mul);
    }
  }
}

double Player::spin() {
  logic::Slot& s = *slot_;
  const mosvek::Priced p =
      mosvek::PriceChecked(s, kBet, kSimGameType, /*checkBalance=*/true);
  if (!p.price) Refused(std::string(p.refusal));
  const mosvek::SpinPrice& price = *p.price;
  // Read before PlayPriced is handed the series, because observe and KeepTriggers need the state
  // the spin started in.
  const bool wasFree = series_.spinsLeft > 0;
  const utils::Expected<engine::Result> r =
      mosvek::PlayPriced(model_, s, price, series_, draws_, *image_);
  if (!r.ok()) Refused(r.status().message());
  spun_ = true;
  observe(price.stype, wasFree, *r);
  if (r->seriesWon || r->seriesEnded) {
    // The wire image is built only for a spin that wins a series; one that merely ends a series
    // passes null.
    engine::KeepTriggers(
        *r, wasFree,
        r->seriesWon ? engine::WireImage(model_.maths(), *r->reels, *image_)
                     : nullptr,
        triggers_);
  }
  mosvek::SettleSpin(s, price, series_, *r);
  // At bet 1 the spin's multiple is its win.
  return r->mul;
}

// The outer loop takes waiting series one at a time, all in the same mode, and the inner one spins
// until the session has no free spins left. Length is therefore the spins really played, not the
// number first awarded. A refused mode choice ends the loop with the win so far.
double Player::playSeries(int64_t mode, Tally& t, bool count) {
  double total = 0;
  logic::Slot& s = *slot_;
  while (s.Status.Get() == kWaitingChoice) {
    if (!mosvek::ChooseSeriesMode(s, model_, mode, series_).ok()) break;
    int64_t length = 0;
    double win = 0;
    while (s.FgCount.Get() > 0) {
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
  // Taken before playSeries, which works until no series is waiting.
  const bool won = slot_->Status.Get() == kWaitingChoice;
  double free = 0;
  if (won) {
    ++t.triggers;
    const int64_t scatters = triggerScatters_;
    free = playSeries(nextMode(), t, true);
    t.byScatter[ScatterSlot(scatters)].Add(free);
  }
  countSymbols_ = false;
  // Base and free wins are joined before they are added, so the spread is that of whole stakes. A
  // base win of 0 with a free win of 5 is a hit but not a base hit.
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
    // A refusal is recognised by the count in the reply, which must equal the one purchase asked
    // for.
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
  // Passing false keeps bought series out of `t.free`, whose figures then describe won series
  // alone.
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
