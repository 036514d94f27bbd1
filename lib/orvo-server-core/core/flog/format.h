// Message texts of the logger's call forms.
//
//   flog::Sprint("token error", uid, gt)   // texts run together
//   flog::Sprint(1, 2)                     // "1 2": a space between non-texts
//   flog::Sprintf("buy bet err %s %f %f", gt, 1.0, 2.0)
//   flog::Sprintln("a", 1)                 // "a 1": always single spaces
//
// Values: texts, integers, doubles (shortest exact form), booleans,
// exceptions (their message) and integer-keyed maps ("map[1:2 3:4]").
// Thread-safe: pure functions.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_FORMAT_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_FORMAT_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace flog {

// One argument of a call form, already reduced to its kind.
struct Value {
  enum class Kind { kText, kInt, kUint, kDouble, kBool, kOther };
  Kind kind;
  std::string_view text;  // kText, and kOther holding the rendered value
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
};

// Renders a value in its natural form (the %v form).
void AppendValue(std::string& out, const Value& v);

std::string SprintValues(std::span<const Value> values);
std::string SprintlnValues(std::span<const Value> values);
// %s %d %f %v %+v and %% with optional width and precision (%.4f). A template
// without values is returned unchanged.
std::string SprintfValues(std::string_view tmpl, std::span<const Value> values);

namespace internal {

template <class K, class V>
void AppendMap(std::string& out, const std::map<K, V>& m);

// Keeps rendered texts of non-scalar values alive while a call is formatted.
struct Holder {
  std::deque<std::string> storage;  // stable addresses as it grows
  std::string& Next() { return storage.emplace_back(); }
};

template <class T>
Value MakeValue(Holder& h, const T& v) {
  using D = std::decay_t<T>;
  Value out{Value::Kind::kOther, {}};
  if constexpr (std::is_same_v<D, bool>) {
    out.kind = Value::Kind::kBool;
    out.b = v;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    out.kind = Value::Kind::kInt;
    out.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    out.kind = Value::Kind::kUint;
    out.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    out.kind = Value::Kind::kDouble;
    out.d = v;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out.kind = Value::Kind::kText;
    out.text = std::string_view(v);
  } else if constexpr (std::is_base_of_v<std::exception, D>) {
    std::string& s = h.Next();
    s = v.what();
    out.text = s;
  } else {
    std::string& s = h.Next();
    AppendMap(s, v);
    out.text = s;
  }
  return out;
}

template <class K, class V>
void AppendMap(std::string& out, const std::map<K, V>& m) {
  out += "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    Holder h;
    AppendValue(out, MakeValue(h, k));
    out += ':';
    AppendValue(out, MakeValue(h, v));
  }
  out += ']';
}

}  // namespace internal

template <class... A>
std::string Sprint(const A&... a) {
  internal::Holder h;
  Value vals[sizeof...(A) + 1] = {internal::MakeValue(h, a)..., Value{}};
  return SprintValues(std::span<const Value>(vals, sizeof...(A)));
}

template <class... A>
std::string Sprintln(const A&... a) {
  internal::Holder h;
  Value vals[sizeof...(A) + 1] = {internal::MakeValue(h, a)..., Value{}};
  return SprintlnValues(std::span<const Value>(vals, sizeof...(A)));
}

template <class... A>
std::string Sprintf(std::string_view tmpl, const A&... a) {
  internal::Holder h;
  Value vals[sizeof...(A) + 1] = {internal::MakeValue(h, a)..., Value{}};
  return SprintfValues(tmpl, std::span<const Value>(vals, sizeof...(A)));
}

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_FORMAT_H_
