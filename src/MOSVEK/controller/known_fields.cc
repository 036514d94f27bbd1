/*
 * Reduces a serialized message to the top-level fields its descriptor declares. A first pass
 * checks the bytes and looks for undeclared fields without writing; only if it finds one does a
 * second pass copy the declared fields. The result points into the input or into `*kept`, so both
 * must outlive it.
 */
#include "src/MOSVEK/controller/known_fields.h"

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/wire_format_lite.h"

namespace controller {
namespace {

using google::protobuf::internal::WireFormatLite;
namespace io = google::protobuf::io;

// Only the field number is compared; a declared number with another wire type still counts as
// known.
bool Known(const google::protobuf::Descriptor& message, uint32_t tag) {
  return message.FindFieldByNumber(static_cast<int>(
             WireFormatLite::GetTagFieldNumber(tag))) != nullptr;
}

// Walks the top-level fields; copies the known ones into `out` when given.
// False when the bytes are not well-formed wire data.
bool Walk(std::string_view bytes, const google::protobuf::Descriptor& message,
          io::CodedOutputStream* out, bool* anyUnknown) {
  io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  for (;;) {
    const uint32_t tag = in.ReadTag();
    // ReadTag gives 0 both at the end and for a bad tag; the position tells them apart.
    if (tag == 0) return in.CurrentPosition() == static_cast<int>(bytes.size());
    if (WireFormatLite::GetTagWireType(tag) ==
        WireFormatLite::WIRETYPE_END_GROUP) {
      // SkipField consumes the end tag of any group it skips, so one met here has no start.
      return false;
    }
    if (Known(message, tag)) {
      if (!(out != nullptr ? WireFormatLite::SkipField(&in, tag, out)
                           : WireFormatLite::SkipField(&in, tag))) {
        return false;
      }
    } else {
      *anyUnknown = true;
      if (!WireFormatLite::SkipField(&in, tag)) return false;
    }
  }
}

}  // namespace

std::string_view KnownFieldsOnly(std::string_view bytes,
                                 const google::protobuf::Descriptor& message,
                                 std::string* kept) {
  bool anyUnknown = false;
  if (!Walk(bytes, message, nullptr, &anyUnknown) || !anyUnknown) return bytes;
  kept->clear();
  {
    // Leaving this scope flushes the streams into `kept` before it is read.
    io::StringOutputStream stream(kept);
    io::CodedOutputStream out(&stream);
    bool ignored = false;
    Walk(bytes, message, &out, &ignored);
  }
  return *kept;
}

}  // namespace controller
