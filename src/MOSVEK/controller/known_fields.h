// Request bodies without the fields their message does not declare.
//
//   std::string kept;
//   std::string_view body = controller::KnownFieldsOnly(
//       bytes, *slot::SpinReq::descriptor(), &kept);
//   req.ParseFromArray(body.data(), body.size());
//
// A body made of many tiny unknown fields would otherwise be kept field by
// field in the parsed message (a 1 MB body of them took ~80 ms to parse and
// free). Thread-safe: a pure function.
#ifndef MOSVEK_SRC_MOSVEK_CONTROLLER_KNOWN_FIELDS_H_
#define MOSVEK_SRC_MOSVEK_CONTROLLER_KNOWN_FIELDS_H_

#include <string>
#include <string_view>

#include "google/protobuf/descriptor.h"

namespace controller {

// `bytes` itself when every top-level field is one `message` declares (the
// usual case: no copy), else those fields alone written into `*kept`. A
// body that is not well-formed wire data is returned as it is, so that the
// parse refuses it as before.
std::string_view KnownFieldsOnly(std::string_view bytes,
                                 const google::protobuf::Descriptor& message,
                                 std::string* kept);

}  // namespace controller

#endif  // MOSVEK_SRC_MOSVEK_CONTROLLER_KNOWN_FIELDS_H_
