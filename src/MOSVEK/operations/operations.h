// The game operations behind the HTTP routes. Each takes the request headers
// and the decoded request and always returns its reply: refusals travel as
// error codes in the reply or only as log lines. Safe to call from any
// number of request threads; work on one session is serialised by the
// session lock.
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_OPERATIONS_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_OPERATIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "lib/slots/random/irandom.h"
#include "lib/utils/header.h"
#include "pb/slot/slot.pb.h"

namespace mosvek {

inline constexpr double kBuyBonus = 100;  // price multiple of a bought bonus

slot::SpinRet Spin(const utils::Header& header, const slot::SpinReq& in);
// The same drawing from `random` instead of the session operator's streams,
// so a test can replay seeded draws through the whole operation.
slot::SpinRet SpinWith(const utils::Header& header, const slot::SpinReq& in,
                       slots::random::IRandom& random);
slot::GetInfoRet GetInfo(const utils::Header& header,
                         const slot::GetInfoReq& in);
slot::GetFreeInfoRet GetFreeInfo(const utils::Header& header,
                                 const slot::GetFreeInfoReq& in);
slot::HeartRet Heart(const utils::Header& header, const slot::HeartReq& in);
slot::PlayerSelectRet PlayerSelect(const utils::Header& header,
                                   const slot::PlayerSelectReq& in);
slot::BuyFreeRet BuyFree(const utils::Header& header,
                         const slot::BuyFreeReq& in);
// The player's latest rounds (at most 10), newest first, each with what it
// showed; "server.store" when the store did not answer.
slot::HistoryRet History(const utils::Header& header,
                         const slot::HistoryReq& in);

// For the operator: the latest rounds of (`gameType`, `uid`), newest first,
// as the JSON of a HistoryRet ({"round":[...],"err":""}) with every field
// of each record (draws and start state included, which mosvek-replay reads
// back); an empty list for a player without a session. nullopt when the
// store did not answer.
std::optional<std::string> RoundsJson(std::string_view gameType,
                                      std::string_view uid, int64_t limit);

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_OPERATIONS_H_
