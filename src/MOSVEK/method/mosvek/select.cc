// The free-spin mode choice.
#include <cstdint>
#include <map>
#include <string>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/method/mosvek/operations.h"
#include "src/MOSVEK/method/mosvek/play.h"
#include "src/MOSVEK/method/mosvek/session_access.h"

namespace mosvek {
namespace {

// Takes one waiting series: records the mode and sets the number of free
// spins from the scatter count that won it (0 when the table lacks it).
// REQUIRES: the session lock is held.
void chooseMode(logic::Slot& slot, json::CustomData& doc, int32_t select) {
  if (doc.ScatterNum <= 0) return;
  // Looked up before ScatterNum drops: SeriesSpins answers 0 once no series waits, so with
  // ScatterNum at 1 the reverse order would set FgCount to 0.
  const int64_t spins = SeriesSpins(doc, select);
  slot.Select.Set(select);
  doc.Fsci = select;
  doc.ScatterNum -= 1;
  slot.FgCount.Set(spins);
}

}  // namespace

// The choice is two-way: a select other than kStickyMode reads the rain table. ScatterCount is the
// key, while ScatterNum only tells whether a series waits.
int64_t SeriesSpins(const json::CustomData& doc, int32_t select) {
  if (doc.ScatterNum <= 0) return 0;
  const std::map<int64_t, int64_t>& table =
      select == config::kStickyMode ? config::GameConfigs.ScatterSticky
                                    : config::GameConfigs.ScatterRain;
  auto it = table.find(doc.ScatterCount);
  return it == table.end() ? 0 : it->second;
}

void SelectMode(logic::Slot& slot, const slot::PlayerSelectReq& in,
                slot::PlayerSelectRet& ret) {
  // Moving Status to kModeChosen below closes this gate, so a repeated choice is refused before it
  // can take another series.
  if (slot.Status.Get() != config::kModeAwaited) {
    ret.set_err("no free mode");
    return;
  }
  json::CustomData doc;
  const std::string& data = slot.Data.Get();
  if (!data.empty() && !json::UnmarshalJSON(data, &doc).empty()) {
    FLOG_ERROR("unmarshal customData error");
  }
  chooseMode(slot, doc, in.select());
  slot.roundSelected = in.select();  // recorded with the round that follows
  const std::string custom = std::to_string(doc.Fsci);
  std::string text;
  // Written after chooseMode so that the stored document carries the new Fsci and the lowered
  // ScatterNum.
  if (json::MarshalJSON(doc, &text)) slot.Data.Set(text);
  slot.Status.Set(config::kModeChosen);
  ret.set_orderid(in.orderid());
  ret.set_select(in.select());
  ret.set_custom(custom);
}

slot::PlayerSelectRet PlayerSelect(const utils::Header& header,
                                   const slot::PlayerSelectReq& in) {
  slot::PlayerSelectRet ret;
  const SessionAccess access = AccessSessionOnce(
      header, {"uid error \n", GameTypeLog::kPlain}, "playerSelect", in, ret,
      [&](logic::Slot& slot, const Player&) {
        // A run can be repeated when another instance changed the session, so each one starts from
        // an empty reply. The result is true only when SelectMode set no error.
        ret.Clear();
        SelectMode(slot, in, ret);
        return ret.err().empty();
      });
  if (access == SessionAccess::kUnavailable ||
      access == SessionAccess::kUnknown) {
    // The run may have filled the reply before the store failed, so its fields are dropped and
    // only the store's code is sent.
    ret.Clear();
    ret.set_err(std::string(StoreFailureCode(access)));
  } else if (access == SessionAccess::kNoPlayer ||
             access == SessionAccess::kBadToken) {
    // These two refusals answer an empty reply, where Spin sets an error code.
    ret.Clear();
  }
  return ret;
}

}  // namespace mosvek
