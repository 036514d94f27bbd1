// The shape shared by the protobuf endpoints: read the body, decode the
// request message, call the operation with the request headers, encode the
// reply.
//
//   controller::Endpoint e = controller::Spin();  // calls mosvek::Spin
//   std::string reply = e(header, controller::Body{bytes, ""});
//
// An endpoint always answers with an encoded reply: when the body could not
// be read or decoded it logs "read body error" / "unmarshal body error" at
// error level and answers the handler's failure reply. Failures raised by the
// operation propagate to the caller (the router's error handler).
// Endpoints hold no mutable state and may be called from any thread.
#ifndef MOSVEK_SRC_MOSVEK_CONTROLLER_ENDPOINT_H_
#define MOSVEK_SRC_MOSVEK_CONTROLLER_ENDPOINT_H_

#include <functional>
#include <string>
#include <string_view>

#include "conf/std_log.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/header.h"
#include "lib/utils/request_outcome.h"
#include "src/MOSVEK/controller/known_fields.h"

namespace controller {

// A request body as the transport received it.
struct Body {
  std::string_view bytes;
  std::string_view read_error;  // non-empty when the body could not be read
  // When set, receives how the request ended: "ok", the reply's error code
  // ("server.bz"), or "read body error" / "unmarshal body error".
  std::string* outcome = nullptr;
};

// Takes the request headers and body; returns the encoded reply message.
using Endpoint = std::function<std::string(const utils::Header&, const Body&)>;

template <class Req, class Ret>
using Operation = std::function<Ret(const utils::Header&, const Req&)>;

// The decoder reports no reason of its own; this is the text logged.
inline constexpr std::string_view kDecodeError =
    "proto: cannot parse invalid wire-format data";

namespace internal {

// Notes the reply's error code (`err`, or `errCode` of a login), or "ok".
template <class Ret>
void NoteOutcome(const Ret& ret, std::string* outcome) {
  // A refusal the reply cannot carry (a store failure of getInfo or a
  // login) was noted by the operation; taken always, so it never reaches
  // the thread's next request.
  const std::string_view noted = utils::TakeRequestOutcome();
  if (outcome == nullptr) return;
  std::string_view code;
  if constexpr (requires { ret.err(); }) {
    code = ret.err();
  } else if constexpr (requires { ret.errcode(); }) {
    code = ret.errcode();
  }
  if (code.empty()) code = noted;
  *outcome = code.empty() ? std::string_view("ok") : code;
}

// Steps 1-4 of every handler. True with `in` decoded; otherwise logs the
// failure, sets `failed` to "read body error" or "unmarshal body error" and
// returns false. With `echo_to_stderr`, a decoding failure is also written
// through the plain standard logger.
template <class Req>
bool DecodeBody(const Body& body, bool echo_to_stderr, Req* in,
                std::string_view* failed) {
  if (!body.read_error.empty()) {
    FLOG_ERROR("read body error", body.read_error);
    *failed = "read body error";
    if (body.outcome != nullptr) *body.outcome = *failed;
    return false;
  }
  std::string kept;
  const std::string_view bytes =
      KnownFieldsOnly(body.bytes, *Req::descriptor(), &kept);
  if (!in->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    FLOG_ERROR("unmarshal body error", kDecodeError);
    if (echo_to_stderr)
      conf::StdLog("unmarshal body error " + std::string(kDecodeError));
    *failed = "unmarshal body error";
    if (body.outcome != nullptr) *body.outcome = *failed;
    return false;
  }
  return true;
}

}  // namespace internal

// An endpoint whose failure reply is the all-zero `Ret` (an empty body).
template <class Req, class Ret>
Endpoint MakeEndpoint(Operation<Req, Ret> op, bool echo_decode_error = false) {
  return [op = std::move(op), echo_decode_error](const utils::Header& header,
                                                 const Body& body) {
    Req in;
    std::string_view failed;
    if (!internal::DecodeBody(body, echo_decode_error, &in, &failed)) {
      return Ret().SerializeAsString();
    }
    const Ret ret = op(header, in);
    internal::NoteOutcome(ret, body.outcome);
    return ret.SerializeAsString();
  };
}

}  // namespace controller

#endif  // MOSVEK_SRC_MOSVEK_CONTROLLER_ENDPOINT_H_
