/*
 * Decodes simdjson on-demand values strictly into caller-owned targets, and prepares text for that
 * by finding where a value ends and copying it with padding. The header's templates walk objects
 * and arrays and come here to match keys, to skip unknown members and to handle a failed read. A
 * failed typed read goes through NullOrFail, which turns a null into success with the target
 * untouched. Real failures store a message through Fail and return false; as that false travels
 * outwards, the templates add the key or index they were at, and Error joins the pieces.
 */
#include "src/MOSVEK/json/value_reader.h"

#include <charconv>
#include <cstring>
#include <memory>

namespace json {
namespace {

// Folds ASCII letters only, so bytes of multi-byte UTF-8 characters must be identical. The size
// check also keeps b[i] in range.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Index just past the string starting at the quote `i`, or npos when the
// text ends inside it.
size_t SkipString(std::string_view text, size_t i) {
  // The byte after a backslash is stepped over unseen, so an escaped quote does not end the
  // string.
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool IsDelimiter(char c) {
  // strchr also matches its terminator, so a NUL byte counts as a delimiter.
  return IsJsonSpace(c) || std::strchr("{}[],:\"", c) != nullptr;
}

}  // namespace

int MatchKey(std::string_view key, std::span<const std::string_view> names,
             bool fold) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  // A second pass, not a combined test, lets an exact match later in the table win: for names "X",
  // "x" and key "x" the result is 1, not 0.
  if (fold) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (EqualFold(names[i], key)) return static_cast<int>(i);
    }
  }
  return -1;
}

bool ParseIntKey(std::string_view text, int64_t* out) {
  // from_chars takes a minus sign but no plus, so the plus is removed here. Without the check for
  // a following minus, "+-5" would read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  if (text.empty()) return false;
  auto res = std::from_chars(text.data(), text.data() + text.size(), *out);
  // Overflow sets ec, and trailing text leaves ptr short of the end. On false, *out may still have
  // been written: "12a" stores 12. Leading zeros pass, so "007" and "7" give the same key.
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

bool IsJsonNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !IsDigit(s[i])) return false;
  // A leading zero stands alone: for "01" the scan stops at index 1, and the final i == n test
  // rejects it.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  return i == n;
}

ValueExtent FindFirstValue(std::string_view text) {
  ValueExtent ext;
  size_t i = 0;
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  // Leading whitespace is outside the extent; for blank text begin and end both equal the text
  // size.
  ext.begin = ext.end = i;
  if (i == text.size()) return ext;
  char c = text[i];
  if (c == '"') {
    size_t end = SkipString(text, i);
    // The closing quote may still be to come, so the extent covers the rest of the text and stays
    // incomplete.
    if (end == std::string_view::npos) {
      ext.end = text.size();
      return ext;
    }
    ext.end = end;
    ext.complete = true;
    return ext;
  }
  if (c != '{' && c != '[') {
    // A literal or number runs to the next delimiter; at least one byte.
    size_t j = i + 1;
    while (j < text.size() && !IsDelimiter(text[j])) ++j;
    ext.end = j;
    ext.complete = true;
    return ext;
  }
  // Braces and brackets share one counter, so mismatched pairs go unnoticed here. Strings are
  // jumped over whole so that brackets inside them do not count: {"a":"}"} ends at 9, not at the
  // inner brace.
  int depth = 0;
  while (i < text.size()) {
    char ch = text[i];
    if (ch == '"') {
      i = SkipString(text, i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (ch == '{' || ch == '[') ++depth;
    if ((ch == '}' || ch == ']') && --depth == 0) {
      ext.end = i + 1;
      ext.complete = true;
      return ext;
    }
    ++i;
  }
  ext.end = text.size();
  return ext;
}

simdjson::padded_string_view PaddedCopy(std::string_view text) {
  // One buffer per thread, so a second call overwrites or frees the text behind the view from the
  // first.
  thread_local std::unique_ptr<char[]> buffer;
  thread_local size_t capacity = 0;
  size_t need = text.size() + simdjson::SIMDJSON_PADDING;
  if (need > capacity) {
    // At least doubling keeps reallocations rare when texts grow gradually.
    capacity = std::max(need, 2 * capacity);
    buffer = std::make_unique<char[]>(capacity);
  }
  std::memcpy(buffer.get(), text.data(), text.size());
  // Clears what an earlier, longer text may have left behind the new one.
  std::memset(buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  return simdjson::padded_string_view(buffer.get(), text.size(), capacity);
}

bool ValueReader::IntFailed(od::value& v, simdjson::error_code code) {
  if (NullOrFail(v, code)) return true;
  // Replaces the message NullOrFail has just stored with a clearer one; other codes keep
  // simdjson's text.
  if (code == simdjson::INCORRECT_TYPE ||
      code == simdjson::NUMBER_OUT_OF_RANGE) {
    return Fail("want an integer literal within 64 signed bits");
  }
  return false;
}

bool ValueReader::DoubleFailed(od::value& v, simdjson::error_code code) {
  if (NullOrFail(v, code)) return true;
  return code == simdjson::INCORRECT_TYPE ? Fail("want a number") : false;
}

bool ValueReader::BoolFailed(od::value& v, simdjson::error_code code) {
  if (NullOrFail(v, code)) return true;
  return code == simdjson::INCORRECT_TYPE ? Fail("want true or false") : false;
}

bool ValueReader::FindKey(od::field& field,
                          std::span<const std::string_view> names, size_t hint,
                          int* index, std::string_view* key) {
  *index = MatchRawKey(field.key(), names, hint);
  if (*index >= 0) {
    *key = names[static_cast<size_t>(*index)];
    return true;
  }
  // Escaped, folded or unknown: compare the unescaped text.
  if (auto e = field.unescaped_key().get(*key)) return Fail(e);
  *index = MatchKey(*key, names, fold_keys_);
  return true;
}

bool ValueReader::NullOrFail(od::value& v, simdjson::error_code code) {
  // A null shows up as a type mismatch; any other code is recorded without looking at the value
  // again.
  if (code == simdjson::INCORRECT_TYPE) {
    bool is_null = false;
    if (!NullCheck(v, &is_null)) return false;
    if (is_null) return true;
  }
  return Fail(code);
}

// Int succeeds on a null without writing, so the slot keeps the zero that Array appended:
// [1,null,3] gives 1, 0, 3.
bool ValueReader::IntList(od::value v, std::vector<int64_t>* out) {
  return Array(v, out,
               [this](od::value e, int64_t& slot) { return Int(e, &slot); });
}

// Unlike the vector overload, Array also marks this list present, so an empty array stays distinct
// from an absent list.
bool ValueReader::IntList(od::value v, List<int64_t>* out) {
  return Array(v, out,
               [this](od::value e, int64_t& slot) { return Int(e, &slot); });
}

bool ValueReader::DoubleList(od::value v, std::vector<double>* out) {
  return Array(v, out,
               [this](od::value e, double& slot) { return Double(e, &slot); });
}

bool ValueReader::NullCheck(od::value& v, bool* is_null) {
  if (auto e = v.is_null().get(*is_null)) return Fail(e);
  return true;
}

bool ValueReader::SkipAt(od::value v, int depth) {
  // Bounds the recursion. The outermost value has depth 0, so depth 512 still passes and 513
  // fails.
  if (depth > kMaxSkipDepth) return Fail("value nested too deeply");
  od::json_type type;
  if (auto e = v.type().get(type)) return Fail(e);
  switch (type) {
    case od::json_type::object: {
      od::object obj;
      if (auto e = v.get_object().get(obj)) return Fail(e);
      for (auto field_result : obj) {
        od::field field;
        if (auto e = std::move(field_result).get(field)) return Fail(e);
        std::string_view key;
        // The key is not used; unescaping it is what checks its escapes.
        if (auto e = field.unescaped_key().get(key)) return Fail(e);
        if (!SkipAt(field.value(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array arr;
      if (auto e = v.get_array().get(arr)) return Fail(e);
      for (auto elem_result : arr) {
        od::value elem;
        if (auto e = std::move(elem_result).get(elem)) return Fail(e);
        if (!SkipAt(elem, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::number: {
      // Any well-formed literal, also one too large for a double.
      std::string_view raw = v.raw_json_token();
      while (!raw.empty() && IsJsonSpace(raw.back())) raw.remove_suffix(1);
      // The whole token must match, which is why trailing whitespace is trimmed first. 1e999
      // passes, 01 does not.
      return IsJsonNumber(raw) || Fail(simdjson::NUMBER_ERROR);
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return Fail(e);
      return true;
    }
    case od::json_type::boolean: {
      bool b;
      if (auto e = v.get_bool().get(b)) return Fail(e);
      return true;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (!NullCheck(v, &is_null)) return false;
      // The type is judged from the value's first byte, so a misspelled literal can get this far
      // and must fail.
      return is_null || Fail(simdjson::INCORRECT_TYPE);
    }
  }
  return Fail(simdjson::TAPE_ERROR);
}

// Returning false lets callers write "return Fail(...)". A later call overwrites the message,
// which IntFailed and its siblings rely on.
bool ValueReader::Fail(simdjson::error_code code) {
  message_ = simdjson::error_message(code);
  return false;
}

bool ValueReader::Fail(std::string message) {
  message_ = std::move(message);
  return false;
}

void ValueReader::AddPath(std::string_view key) { path_.emplace_back(key); }

void ValueReader::AddIndex(size_t index) {
  path_.push_back("[" + std::to_string(index) + "]");
}

std::string ValueReader::Error() const {
  std::string out = "json: ";
  std::string path;
  // Entries were added innermost first, so they are read backwards. For "y", "[2]", "pos" this
  // builds "pos[2].y": an index joins without a dot. An empty key is fine, since s[0] of an empty
  // std::string is NUL.
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    if (!path.empty() && (*it)[0] != '[') path += '.';
    path += *it;
  }
  if (!path.empty()) out += path + ": ";
  out += message_;
  return out;
}

}  // namespace json
