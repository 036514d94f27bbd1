// Strict decoding helpers over simdjson's on-demand values, shared by the
// free-spin document reader and the game configuration loader.
//
// The rules they enforce: members in any order; keys compared exactly (or,
// when asked, equal but for ASCII letter case, an exact match preferred);
// unknown members skipped after checking that their value is well-formed;
// a null member skipped; integers only as integer literals within 64 signed
// bits; no strings for numbers; an array replaces the list's content; a null
// list element becomes a zero element; the first error stops reading.
// Values are read straight into the target record, so whatever was read
// before an error stays there.
//
// Every reader treats a null value as absent: it leaves its target as it was
// and succeeds. Nulls are looked for only after a read of the expected type
// fails, so the common path pays nothing for them.
//
// A ValueReader is a small per-call object; it is not shared between threads.
//
//   json::ValueReader r;
//   static constexpr std::string_view kNames[] = {"x", "y"};
//   bool ok = r.Object(value, kNames, [&](int i, json::od::value v) {
//     return r.Int(v, i == 0 ? &pos.X : &pos.Y);
//   });
//   if (!ok) return r.Error();
#ifndef MOSVEK_SRC_MOSVEK_JSON_VALUE_READER_H_
#define MOSVEK_SRC_MOSVEK_JSON_VALUE_READER_H_

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/MOSVEK/json/list.h"

namespace json {

namespace od = simdjson::ondemand;

// Index of `key` in `names`, or -1. With `fold`, a key that equals a name
// but for ASCII letter case matches when no name matches exactly.
int MatchKey(std::string_view key, std::span<const std::string_view> names,
             bool fold);

// Index of the name that a key's raw text (no escapes) spells exactly, or
// -1; names[hint] is tried first, since members usually come in table order.
// REQUIRES: no name holds a quote or a backslash.
inline int MatchRawKey(od::raw_json_string key,
                       std::span<const std::string_view> names, size_t hint) {
  if (hint < names.size() && key.unsafe_is_equal(names[hint]))
    return static_cast<int>(hint);
  for (size_t i = 0; i < names.size(); ++i) {
    if (key.unsafe_is_equal(names[i])) return static_cast<int>(i);
  }
  return -1;
}

// Reads a map member name: a decimal integer with an optional sign, within
// 64 signed bits, nothing else.
bool ParseIntKey(std::string_view text, int64_t* out);

// True when `text` is exactly one JSON number literal.
bool IsJsonNumber(std::string_view s);

// True for the four JSON whitespace bytes.
inline bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the first JSON value of a text lies. `complete` is false when the
// text ends inside the value (or holds only whitespace: begin == end).
struct ValueExtent {
  size_t begin = 0;
  size_t end = 0;
  bool complete = false;
};
// Finds the first value by bracket and string structure only; the value is
// not validated.
ValueExtent FindFirstValue(std::string_view text);

// A copy of the caller's text followed by simdjson's padding, kept in a
// buffer reused by every call on the same thread. The view is valid until
// the next PaddedCopy on this thread.
simdjson::padded_string_view PaddedCopy(std::string_view text);

class ValueReader {
 public:
  explicit ValueReader(bool fold_keys = false) : fold_keys_(fold_keys) {}

  bool Int(od::value v, int64_t* out) {
    int64_t x = 0;
    if (auto e = v.get_int64().get(x)) [[unlikely]]
      return IntFailed(v, e);
    *out = x;
    return true;
  }
  bool Double(od::value v, double* out) {
    double x = 0;
    if (auto e = v.get_double().get(x)) [[unlikely]]
      return DoubleFailed(v, e);
    *out = x;
    return true;
  }
  bool Bool(od::value v, bool* out) {
    bool x = false;
    if (auto e = v.get_bool().get(x)) [[unlikely]]
      return BoolFailed(v, e);
    *out = x;
    return true;
  }
  // Consumes a value of any type, failing when it is not well-formed.
  bool Skip(od::value v) { return SkipAt(v, 0); }

  // Reads the members of an object: `member(index into names, value)` for
  // every known member; unknown members are skipped.
  template <class F>
  bool Object(od::value v, std::span<const std::string_view> names, F&& member);
  template <class F>
  bool Members(od::object obj, std::span<const std::string_view> names,
               F&& member);

  // Replaces the content of `list` with the array's elements: each element
  // is appended as a default value and passed to `element(value, slot)`.
  template <class L, class F>
  bool Array(od::value v, L* list, F&& element);
  bool IntList(od::value v, std::vector<int64_t>* out);
  bool IntList(od::value v, List<int64_t>* out);
  bool DoubleList(od::value v, std::vector<double>* out);

  // Adds the object's members to `map`, keyed by their decimal names; a
  // member replaces an entry of the same key; a null member is skipped.
  template <class V, class F>
  bool IntKeyMap(od::value v, std::map<int64_t, V>* map, F&& value);

  // Reads whether `v` is null; false on error.
  bool NullCheck(od::value& v, bool* is_null);

  bool Fail(simdjson::error_code code);
  bool Fail(std::string message);
  // Records where the failure happened, innermost first.
  void AddPath(std::string_view key);
  void AddIndex(size_t index);

  // "json: <path>: <reason>".
  std::string Error() const;

 private:
  static constexpr int kMaxSkipDepth = 512;
  template <class T>
  static void MarkPresent(std::vector<T>&) {}
  template <class T>
  static void MarkPresent(List<T>& l) {
    l.MarkPresent();
  }

  bool SkipAt(od::value v, int depth);
  // The slow paths of Int, Double and Bool: null is absent, else an error.
  bool IntFailed(od::value& v, simdjson::error_code code);
  bool DoubleFailed(od::value& v, simdjson::error_code code);
  bool BoolFailed(od::value& v, simdjson::error_code code);
  // The index of a member's key in `names` (or -1), and its text for error
  // messages. Keys without escapes are matched on their raw text.
  bool FindKey(od::field& field, std::span<const std::string_view> names,
               size_t hint, int* index, std::string_view* key);
  // After a read of `v` failed with `code`: true when `v` is null (absent),
  // else records the failure.
  bool NullOrFail(od::value& v, simdjson::error_code code);

  bool fold_keys_;
  std::string message_;
  std::vector<std::string> path_;  // innermost first
};

template <class F>
bool ValueReader::Object(od::value v, std::span<const std::string_view> names,
                         F&& member) {
  od::object obj;
  if (auto e = v.get_object().get(obj)) return NullOrFail(v, e);
  return Members(obj, names, member);
}

template <class F>
bool ValueReader::Members(od::object obj,
                          std::span<const std::string_view> names, F&& member) {
  size_t hint = 0;
  for (auto field_result : obj) {
    od::field field;
    if (auto e = std::move(field_result).get(field)) return Fail(e);
    int index = -1;
    std::string_view key;
    if (!FindKey(field, names, hint, &index, &key)) return false;
    od::value value = field.value();
    bool ok = index < 0 ? Skip(value) : member(index, value);
    if (!ok) {
      AddPath(key);
      return false;
    }
    if (index >= 0) hint = static_cast<size_t>(index) + 1;
  }
  return true;
}

template <class L, class F>
bool ValueReader::Array(od::value v, L* list, F&& element) {
  od::array arr;
  if (auto e = v.get_array().get(arr)) return NullOrFail(v, e);
  list->clear();
  MarkPresent(*list);
  size_t i = 0;
  for (auto elem_result : arr) {
    od::value elem;
    auto e = std::move(elem_result).get(elem);
    bool ok = !e || Fail(e);
    if (ok) {
      list->emplace_back();
      ok = element(elem, list->back());
    }
    if (!ok) {
      AddIndex(i);
      return false;
    }
    ++i;
  }
  return true;
}

template <class V, class F>
bool ValueReader::IntKeyMap(od::value v, std::map<int64_t, V>* map, F&& value) {
  od::object obj;
  if (auto e = v.get_object().get(obj)) return NullOrFail(v, e);
  for (auto field_result : obj) {
    od::field field;
    if (auto e = std::move(field_result).get(field)) return Fail(e);
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return Fail(e);
    int64_t k = 0;
    od::value item = field.value();
    bool is_null = false;
    bool ok =
        (ParseIntKey(key, &k) || Fail("map key is not a decimal integer")) &&
        NullCheck(item, &is_null);
    if (ok && !is_null) {
      V& slot = (*map)[k];
      slot = V{};
      ok = value(item, slot);
    }
    if (!ok) {
      AddPath(key);
      return false;
    }
  }
  return true;
}

}  // namespace json

#endif  // MOSVEK_SRC_MOSVEK_JSON_VALUE_READER_H_
