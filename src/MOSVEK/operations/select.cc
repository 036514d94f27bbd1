// The free-spin mode choice.
#include <cstdint>
#include <map>
#include <string>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/wire.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/play.h"
#include "src/MOSVEK/operations/reply_codes.h"
#include "src/MOSVEK/operations/session_access.h"
#include "src/MOSVEK/operations/settlement.h"

namespace mosvek {

// A `select` other than kStickyMode reads the rain table. A document without scatters, or a
// scatter count the chosen table has no row for, gives 0 spins.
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
  // Checked first, so a session that awaits no choice is refused before the model or its stored
  // series is read.
  if (slot.Status.Get() != config::kModeAwaited) {
    ret.set_err(code::kNoFreeMode);
    return;
  }
  const utils::Expected<engine::Model>& model = LoadedModel();
  if (!model.ok()) {
    FLOG_ERROR("mode choice refused, the game configuration cannot be played: ",
               model.status().message());
    ret.set_err(code::kConfig);
    return;
  }
  utils::Expected<engine::StoredSeries> stored = SessionSeries(slot);
  if (!stored.ok()) {
    FLOG_ERROR("mode choice refused: ", stored.status().message());
    ret.set_err(code::kConfig);
    return;
  }
  // A reference into `stored`: the mode chosen below is written there, and WireDocument then
  // serializes that same series together with its triggers.
  engine::Series& series = stored->series;
  if (!ChooseSeriesMode(slot, *model, in.select(), series).ok()) {
    ret.set_err(code::kNoFreeMode);
    return;
  }
  std::string text;
  if (json::MarshalJSON(engine::WireDocument(series, stored->triggers),
                        &text)) {
    slot.Data.Set(text);
  }
  ret.set_orderid(in.orderid());
  ret.set_select(in.select());
  // `select` echoes the request, while `custom` gives as decimal text the mode the series holds
  // after the choice.
  ret.set_custom(std::to_string(series.mode));
}

slot::PlayerSelectRet PlayerSelect(const utils::Header& header,
                                   const slot::PlayerSelectReq& in) {
  return RunOnSession<slot::PlayerSelectRet>(
      header, {"uid error \n", GameTypeLog::kPlain}, "playerSelect", in,
      [&](logic::Slot& slot, const Player&, slot::PlayerSelectRet& ret) {
        SelectMode(slot, in, ret);
        // A refusal counts as no change, so AccessSessionOnce keeps no reply for it and the same
        // Idempotency-Key can be sent again once a mode is awaited.
        return ret.err().empty();
      });
}

}  // namespace mosvek
