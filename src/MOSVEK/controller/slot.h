// The six game endpoints under "/mosvek/slot/". Each factory takes the
// operation to call (the real one by default; tests pass their own).
#ifndef MOSVEK_SRC_MOSVEK_CONTROLLER_SLOT_H_
#define MOSVEK_SRC_MOSVEK_CONTROLLER_SLOT_H_

#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/controller/endpoint.h"
#include "src/MOSVEK/operations/operations.h"

namespace controller {

// Its failure reply carries the failed step in `err`.
Endpoint Spin(Operation<slot::SpinReq, slot::SpinRet> op = mosvek::Spin);
// Also writes a decoding failure to the standard error stream.
Endpoint GetInfo(
    Operation<slot::GetInfoReq, slot::GetInfoRet> op = mosvek::GetInfo);
Endpoint GetFreeInfo(Operation<slot::GetFreeInfoReq, slot::GetFreeInfoRet> op =
                         mosvek::GetFreeInfo);
Endpoint Heart(Operation<slot::HeartReq, slot::HeartRet> op = mosvek::Heart);
Endpoint PlayerSelect(Operation<slot::PlayerSelectReq, slot::PlayerSelectRet>
                          op = mosvek::PlayerSelect);
Endpoint BuyFree(
    Operation<slot::BuyFreeReq, slot::BuyFreeRet> op = mosvek::BuyFree);
Endpoint History(
    Operation<slot::HistoryReq, slot::HistoryRet> op = mosvek::History);

}  // namespace controller

#endif  // MOSVEK_SRC_MOSVEK_CONTROLLER_SLOT_H_
