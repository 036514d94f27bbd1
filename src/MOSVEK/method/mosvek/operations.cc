// NOT BUILT YET: the game operations answer their empty replies until the
// spin engine and the session operations land.
#include "src/MOSVEK/method/mosvek/operations.h"

namespace mosvek {

slot::SpinRet Spin(const utils::Header&, const slot::SpinReq&) { return {}; }
slot::GetInfoRet GetInfo(const utils::Header&, const slot::GetInfoReq&) { return {}; }
slot::GetFreeInfoRet GetFreeInfo(const utils::Header&, const slot::GetFreeInfoReq&) {
  return {};
}
slot::HeartRet Heart(const utils::Header&, const slot::HeartReq&) { return {}; }
slot::PlayerSelectRet PlayerSelect(const utils::Header&, const slot::PlayerSelectReq&) {
  return {};
}
slot::BuyFreeRet BuyFree(const utils::Header&, const slot::BuyFreeReq&) { return {}; }

}  // namespace mosvek
