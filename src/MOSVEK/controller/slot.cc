/*
 * Binds each slot operation to the shared steps: decode, call, note the outcome, encode. Spin
 * spells them out because its failure reply names the failed step in `err`; the others use
 * MakeEndpoint and fail with an empty reply.
 */
#include "src/MOSVEK/controller/slot.h"

namespace controller {

Endpoint Spin(Operation<slot::SpinReq, slot::SpinRet> op) {
  return [op = std::move(op)](const utils::Header& header, const Body& body) {
    slot::SpinReq in;
    std::string_view failed;
    if (!internal::DecodeBody(body, false, &in, &failed)) {
      slot::SpinRet ret;
      ret.set_err(std::string(failed));
      return ret.SerializeAsString();
    }
    const slot::SpinRet ret = op(header, in);
    // Must follow the operation on the same thread, because it takes what the operation noted for
    // that thread.
    internal::NoteOutcome(ret, body.outcome);
    return ret.SerializeAsString();
  };
}

Endpoint GetInfo(Operation<slot::GetInfoReq, slot::GetInfoRet> op) {
  return MakeEndpoint(std::move(op), /*echo_decode_error=*/true);
}

Endpoint GetFreeInfo(Operation<slot::GetFreeInfoReq, slot::GetFreeInfoRet> op) {
  return MakeEndpoint(std::move(op));
}

Endpoint Heart(Operation<slot::HeartReq, slot::HeartRet> op) {
  return MakeEndpoint(std::move(op));
}

Endpoint PlayerSelect(
    Operation<slot::PlayerSelectReq, slot::PlayerSelectRet> op) {
  return MakeEndpoint(std::move(op));
}

Endpoint BuyFree(Operation<slot::BuyFreeReq, slot::BuyFreeRet> op) {
  return MakeEndpoint(std::move(op));
}

Endpoint History(Operation<slot::HistoryReq, slot::HistoryRet> op) {
  return MakeEndpoint(std::move(op));
}

}  // namespace controller
