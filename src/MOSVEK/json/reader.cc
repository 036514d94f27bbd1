// Reader of the free-spin document. One pass over simdjson's on-demand
// iterator, writing every member straight into the caller's record, so the
// members read before an error keep their values. Which members a record has
// comes from its table (members.h), shared with the writer.
#include <memory>
#include <string>
#include <utility>

#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/json/members.h"
#include "src/MOSVEK/json/value_reader.h"

namespace json {
namespace {

bool ReadValue(ValueReader& r, od::value v, int64_t& out) {
  return r.Int(v, &out);
}
bool ReadValue(ValueReader& r, od::value v, double& out) {
  return r.Double(v, &out);
}
bool ReadValue(ValueReader& r, od::value v, bool& out) {
  return r.Bool(v, &out);
}
bool ReadValue(ValueReader& r, od::value v, List<int64_t>& out) {
  return r.IntList(v, &out);
}
template <class R>
bool ReadValue(ValueReader& r, od::value v, R& out);
// A null list stays absent; a null entry of an image list stays an absent
// image.
bool ReadValue(ValueReader& r, od::value v, List<ImagePtr>& out);
template <class T>
bool ReadValue(ValueReader& r, od::value v, List<T>& out) {
  return r.Array(v, &out,
                 [&](od::value e, T& slot) { return ReadValue(r, e, slot); });
}

// The members of `out` its table lists; other members are skipped.
template <class R>
bool ReadMembers(ValueReader& r, od::object obj, R& out) {
  return r.Members(obj, members::kKeys<R>, [&](int i, od::value m) {
    return members::WithMember<R>(i, [&](const auto& member) {
      return ReadValue(r, m, out.*(member.field));
    });
  });
}

template <class R>
bool ReadValue(ValueReader& r, od::value v, R& out) {
  return r.Object(v, members::kKeys<R>, [&](int i, od::value m) {
    return members::WithMember<R>(i, [&](const auto& member) {
      return ReadValue(r, m, out.*(member.field));
    });
  });
}

bool ReadValue(ValueReader& r, od::value v, List<ImagePtr>& out) {
  return r.Array(v, &out, [&](od::value e, ImagePtr& slot) {
    bool is_null = false;
    if (!r.NullCheck(e, &is_null)) return false;
    if (is_null) return true;
    slot = std::make_shared<ImagesItem>();
    return ReadValue(r, e, *slot);
  });
}

bool HasNonSpace(std::string_view text) {
  for (char c : text) {
    if (!IsJsonSpace(c)) return true;
  }
  return false;
}

std::string_view KindOf(char first) {
  switch (first) {
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    default:
      return (first == '-' || (first >= '0' && first <= '9')) ? "number" : "";
  }
}

// The document is not an object: null leaves the record unchanged, anything
// else is an error.
std::string ReadNonObject(std::string_view text, size_t first) {
  ValueExtent ext = FindFirstValue(text);
  std::string_view value = text.substr(ext.begin, ext.end - ext.begin);
  if (value == "null" && !HasNonSpace(text.substr(ext.end))) return "";
  std::string_view kind = KindOf(text[first]);
  if (kind.empty() || !ext.complete)
    return "json: invalid value at the top level";
  return "json: cannot read a " + std::string(kind) +
         " as a free-spin document";
}

// Reads the first value of `text` (an object) into `out`.
std::string ReadObjectText(std::string_view text, CustomData* out,
                           bool* root_failed) {
  thread_local od::parser parser;
  od::document doc;
  if (auto e = parser.iterate(PaddedCopy(text)).get(doc)) {
    *root_failed = true;
    return std::string("json: ") + simdjson::error_message(e);
  }
  od::object obj;
  if (auto e = doc.get_object().get(obj)) {
    *root_failed = true;
    return std::string("json: ") + simdjson::error_message(e);
  }
  ValueReader r;
  if (!ReadMembers(r, obj, *out)) return r.Error();
  if (doc.current_location().error() == simdjson::SUCCESS) {
    return "json: invalid text after the top-level value";
  }
  return "";
}

// The first error reading `text` into `out`, or empty text.
std::string readDocument(std::string_view text, CustomData* out) {
  size_t first = 0;
  while (first < text.size() && IsJsonSpace(text[first])) ++first;
  if (first == text.size()) return "json: unexpected end of JSON input";
  if (text[first] != '{') return ReadNonObject(text, first);
  bool root_failed = false;
  std::string err = ReadObjectText(text, out, &root_failed);
  if (!root_failed) return err;
  // The whole text was refused before any member was read. When a complete
  // object is followed by other text, read that object first so its members
  // are kept, as for any later error, then report the trailing text.
  ValueExtent ext = FindFirstValue(text);
  if (!ext.complete || !HasNonSpace(text.substr(ext.end))) return err;
  bool ignored = false;
  std::string first_err =
      ReadObjectText(text.substr(0, ext.end), out, &ignored);
  if (!first_err.empty()) return first_err;
  return "json: invalid text after the top-level value";
}

}  // namespace

utils::Status UnmarshalJSON(std::string_view text, CustomData* out) {
  std::string err = readDocument(text, out);
  if (err.empty()) return utils::Status::Ok();
  return utils::Status::InvalidArgument(std::move(err));
}

}  // namespace json
