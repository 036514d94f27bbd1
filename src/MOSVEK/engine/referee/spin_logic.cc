#include "src/MOSVEK/engine/referee/spin_logic.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "lib/game/rtp/rtp.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/money.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/referee/spin_image.h"
#include "src/MOSVEK/json/documents.h"

namespace handle {
namespace {

using ImageList = json::List<json::ImagePtr>;

using config::kBoughtFree;
using config::kBoughtTrigger;
using config::kBuyFreeConfig;

// The free-spin document this thread wrote last, beside its text. A
// session's next spin usually finds that very text in `Data` and takes the
// document instead of reading the text back. It is keyed by the text alone,
// so it serves any session whose `Data` holds the same bytes.
struct WrittenDocument {
  std::string text;
  json::CustomData doc;
  bool valid = false;
};

thread_local WrittenDocument lastWritten;

// The session's free-spin document; an empty `Data` is a zeroed document. A
// document that does not read keeps what was read before the error.
json::CustomData loadDocument(const logic::Slot& slot) {
  const std::string& data = slot.Data.Get();
  if (lastWritten.valid && data == lastWritten.text) {
    lastWritten.valid = false;
    return std::move(lastWritten.doc);
  }
  json::CustomData doc;
  if (!data.empty() && !json::UnmarshalJSON(data, &doc).ok()) {
    FLOG_ERROR("unmarshal customData error");
  }
  return doc;
}

// Writes `doc` into the result and keeps it, with its text, for the next
// loadDocument. The text is written in the kept text's storage, which has
// grown to the documents this thread writes.
void writeDocument(spin::SpinLogicRet& ret, json::CustomData&& doc) {
  lastWritten.valid = false;
  if (!json::MarshalJSON(doc, &lastWritten.text)) {
    FLOG_ERROR("bug MarshalJSON cdata");
    return;
  }
  ret.set_data(lastWritten.text);
  lastWritten.doc = std::move(doc);
  lastWritten.valid = true;
}

// The engine works in multiples of the bet; everything it hands out is money.
void toMoney(ImageList& images, double bet) {
  for (const json::ImagePtr& img : images) {
    if (!img) continue;
    img->WinGold = utils::ParseFloat64(img->WinGold * bet);
    img->TotalWinGold = utils::ParseFloat64(img->TotalWinGold * bet);
    img->TumbleWinGold = utils::ParseFloat64(img->TumbleWinGold * bet);
    img->FreeGold = utils::ParseFloat64(img->FreeGold * bet);
    for (json::WinCombo& combo : img->WinCombo) {
      combo.WinGold = utils::ParseFloat64(combo.WinGold * bet);
    }
  }
}

// Cuts the win of `img`, the spin's image in money, so that its round pays
// at most the cap, `roundBefore` having been paid before it. True when the
// round reaches the cap: the series ends there (or is not started). A spin
// that wins nothing never reaches it.
bool capWin(const config::Maths& maths, json::ImagesItem& img,
            double roundBefore, double bet, bool isFree, double& cut) {
  cut = 0;
  if (!maths.game.MaxWin || img.WinGold <= 0) return false;
  const double cap = utils::ParseFloat64(*maths.game.MaxWin * bet);
  if (roundBefore + img.WinGold < cap) return false;
  const double allowed = std::max(0.0, utils::ParseFloat64(cap - roundBefore));
  if (img.WinGold > allowed) {
    cut = utils::ParseFloat64(img.WinGold - allowed);
    img.WinGold = allowed;
    // A free spin's totals are counted from its win after this.
    if (!isFree) img.TotalWinGold = allowed;
  }
  img.MaxWin = true;
  return true;
}

struct Played {
  ImageList images;
  bool isTriggerFree = false;
  helper::StickyWilds keep;  // sticky wilds for the next free spin
};

// The one image of this spin. A bought trigger spin shows a losing grid with
// scatters placed on it and always counts as a trigger.
Played playImages(slots::random::IRandom& random, const config::Maths& maths,
                  int32_t stype, double uRtp, const config::ReelConfig& cfg,
                  bool isFree, int64_t freeGameType,
                  const json::CustomData& doc) {
  Played p;
  if (stype == kBoughtTrigger) {
    p.images = helper::getNoWinSpinImage(random, maths);
    helper::insertScatter(random, maths, p.images, cfg);
    p.isTriggerFree = true;
    p.keep = helper::StickyWilds::Empty();
    return p;
  }
  const config::ReelInfo& reels =
      isFree ? cfg.GetFreeReelInfo(freeGameType) : cfg.Normal;
  helper::SpinImageResult r =
      helper::GetSpinImage(random, maths, uRtp, reels, isFree, freeGameType,
                           doc.ScatterCount, doc.StickyWilds);
  p.images = std::move(r.images);
  p.isTriggerFree = r.isTriggerFree;
  p.keep = std::move(r.stickyWilds);
  return p;
}

// One free spin: counts the series down, accumulates its win and, on the
// last spin, closes the series. Returns the new count.
int32_t playFreeSpin(logic::Slot& slot, Played& p, json::CustomData& doc,
                     int32_t fgcount, int32_t& status) {
  fgcount -= 1;
  double tw = 0;
  for (const json::ImagePtr& img : p.images) {
    if (!img) continue;
    img->FreeSpins = fgcount;
    tw += img->WinGold;
    img->TumbleWinGold = utils::ParseFloat64(tw);
    img->TotalWinGold = utils::ParseFloat64(tw + doc.Tw);
  }
  doc.Tw = utils::ParseFloat64(tw + doc.Tw);
  doc.Sstw = utils::ParseFloat64(tw);
  doc.StickyWilds = std::move(p.keep);
  if (p.isTriggerFree) {
    doc.SpinImage.MarkPresent();
    doc.SpinImage.insert(doc.SpinImage.end(), p.images.begin(), p.images.end());
  }
  if (fgcount == 0) {
    // The series is over: the mode must be chosen again for the next one.
    slot.Select.Set(-1);
    doc.Tw = 0;
    doc.StickyWilds.Reset();
    doc.Idx = 0;
    if (!doc.SpinImage.empty()) doc.SpinImage.erase(doc.SpinImage.begin());
    // Another won series waits for its mode; the settlement stores it.
    if (doc.ScatterNum > 0) status = config::kModeAwaited;
  }
  return fgcount;
}

// A trigger outside free spins: the series waits for the mode choice.
void startSeries(const ImageList& images, json::CustomData& doc,
                 int32_t& status) {
  const double first =
      images.empty() || !images.front() ? 0 : images.front()->TotalWinGold;
  doc.Tw = first;
  doc.Sstw = first;
  doc.SpinImage = images;
  doc.SpinImage.MarkPresent();
  status = config::kModeAwaited;
}

void fillResult(spin::SpinLogicRet& ret, const ImageList& images,
                json::CustomData&& doc, int32_t fgcount, int32_t status,
                double bet, bool withSpinList) {
  ret.set_fgcount(fgcount);
  ret.set_status(status);
  ret.set_mul(utils::ParseFloat64(doc.Sstw / bet));
  ret.set_win(utils::ParseFloat64(doc.Sstw));
  if (withSpinList) {
    // Written in storage that keeps its size from one spin to the next.
    thread_local std::string text;
    json::Images list;
    list.Si = images;
    if (json::MarshalJSON(list, &text)) ret.set_spinlist(text);
  }
  writeDocument(ret, std::move(doc));
}

}  // namespace

spin::SpinLogicRet SpinLogicRealAxis(const config::Maths& maths,
                                     logic::Slot& slotLogic,
                                     const spin::SpinLogicReq& in,
                                     slots::random::IRandom& random,
                                     SpinObserver* observer) {
  spin::SpinLogicRet ret;
  json::CustomData doc = loadDocument(slotLogic);
  const int64_t freeGameType = doc.Fsci;
  int32_t fgcount = static_cast<int32_t>(slotLogic.FgCount.Get());
  int32_t status = static_cast<int32_t>(slotLogic.Status.Get());
  const bool isFree = fgcount > 0;
  const double uRtp = rtp::GetRtp(slotLogic);
  const int32_t stype = in.stype();
  const double bet = in.bet();

  int64_t idx = doc.Idx;
  if (stype == kBoughtTrigger || stype == kBoughtFree) idx = kBuyFreeConfig;
  auto [cfg, nidx] = maths.AxisConfig(idx);
  if (cfg == nullptr) {
    FLOG_ERROR("spin without a loaded game configuration");
    return ret;
  }
  doc.Idx = nidx;

  Played p =
      playImages(random, maths, stype, uRtp, *cfg, isFree, freeGameType, doc);
  toMoney(p.images, bet);
  if (p.images.empty() || !p.images.back()) {
    FLOG_ERROR("spin produced no image");
    return ret;
  }
  if (observer != nullptr) observer->OnImages(p.images, stype, isFree);
  json::ImagesItem& last = *p.images.back();
  double cut = 0;
  if (capWin(maths, last, isFree ? doc.Tw : 0, bet, isFree, cut)) {
    ret.set_maxwin(true);
    if (observer != nullptr) observer->OnCapped(cut);
    if (isFree) {
      fgcount = 1;  // this spin is the series' last
    } else {
      p.isTriggerFree = false;  // the round is over: no series
      last.WonFreeSpins = false;
    }
  }
  doc.Sstw = last.TotalWinGold;
  if (p.isTriggerFree) {
    doc.ScatterNum += 1;
    doc.ScatterCount = last.ScatterCount;
    fgcount = static_cast<int32_t>(last.FreeSpins);
  }
  if (isFree) {
    fgcount = playFreeSpin(slotLogic, p, doc, fgcount, status);
  } else if (p.isTriggerFree) {
    startSeries(p.images, doc, status);
  }
  fillResult(ret, p.images, std::move(doc), fgcount, status, bet,
             observer == nullptr || observer->WantsSpinList());
  return ret;
}

}  // namespace handle
