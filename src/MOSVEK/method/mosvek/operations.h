// The game operations behind the HTTP routes. Each takes the request headers
// and the decoded request and always returns its reply: refusals travel as
// error codes in the reply or only as log lines. Safe to call from any
// number of request threads; work on one session is serialised by the
// session lock.
#ifndef MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_OPERATIONS_H_
#define MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_OPERATIONS_H_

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

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_METHOD_MOSVEK_OPERATIONS_H_
