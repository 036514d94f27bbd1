/*
 * Turns lists of already classified values into one message string. AppendValue renders a single
 * value and is shared by the three list functions, which differ in what they put around it: spaces
 * chosen by kind, a space at every gap, or a template's text. The template function walks its text
 * once, taking one value per directive, and writes mismatches between directives and values into
 * the result instead of failing.
 */
#include "lib/orvo-server-core/core/flog/format.h"

#include <cctype>

#include "lib/utils/number_format.h"

namespace flog {

void AppendValue(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kText:
    case Value::Kind::kOther:
      out += v.text;
      break;
    case Value::Kind::kInt:
      utils::AppendInt(out, v.i);
      break;
    case Value::Kind::kUint:
      out += std::to_string(v.u);
      break;
    case Value::Kind::kDouble:
      utils::AppendShortestFloat(out, v.d);
      break;
    case Value::Kind::kBool:
      out += v.b ? "true" : "false";
      break;
  }
}

std::string SprintValues(std::span<const Value> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    // A space separates two neighbours only when neither is text.
    if (i > 0 && values[i - 1].kind != Value::Kind::kText &&
        values[i].kind != Value::Kind::kText) {
      out += ' ';
    }
    AppendValue(out, values[i]);
  }
  return out;
}

std::string SprintlnValues(std::span<const Value> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    AppendValue(out, values[i]);
  }
  return out;
}

namespace {

double AsDouble(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kInt:
      return static_cast<double>(v.i);
    case Value::Kind::kUint:
      return static_cast<double>(v.u);
    case Value::Kind::kDouble:
      return v.d;
    default:
      return 0;
  }
}

// `width` is a minimum counted in bytes, so longer text is never cut: "ab" with width 4 becomes "
// ab", or "ab  " when `left` is set.
void Pad(std::string& out, const std::string& s, int width, bool left) {
  int fill = width - static_cast<int>(s.size());
  if (fill > 0 && !left) out.append(fill, ' ');
  out += s;
  if (fill > 0 && left) out.append(fill, ' ');
}

}  // namespace

std::string SprintfValues(std::string_view tmpl,
                          std::span<const Value> values) {
  // Percent signs stay as written here, so "%%" is not reduced to "%".
  if (values.empty()) return std::string(tmpl);
  std::string out;
  size_t arg = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // A percent sign that ends the template starts no directive and is copied.
    if (c != '%' || i + 1 >= tmpl.size()) {
      out += c;
      continue;
    }
    ++i;
    if (tmpl[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false, plus = false;
    while (i < tmpl.size() && (tmpl[i] == '-' || tmpl[i] == '+')) {
      (tmpl[i] == '-' ? left : plus) = true;
      ++i;
    }
    int width = 0, prec = -1;
    while (i < tmpl.size() &&
           std::isdigit(static_cast<unsigned char>(tmpl[i]))) {
      width = width * 10 + (tmpl[i++] - '0');
    }
    if (i < tmpl.size() && tmpl[i] == '.') {
      prec = 0;
      ++i;
      while (i < tmpl.size() &&
             std::isdigit(static_cast<unsigned char>(tmpl[i]))) {
        prec = prec * 10 + (tmpl[i++] - '0');
      }
    }
    // A template that ends inside a directive consumes no value: "%5" with the value 1 gives
    // "%!(EXTRA 1)".
    if (i >= tmpl.size()) break;
    char verb = tmpl[i];
    if (arg >= values.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Value& v = values[arg++];
    std::string s;
    if (verb == 'f' || verb == 'F') {
      // Without a point `prec` stays -1 and six decimals are used; "%.f" leaves it at 0.
      s = utils::FormatFixed(AsDouble(v), prec < 0 ? 6 : prec);
      if (plus && AsDouble(v) >= 0) s.insert(s.begin(), '+');
    } else {
      // For other verbs the value's kind decides the rendering, so precision and plus have no
      // effect.
      AppendValue(s, v);
    }
    Pad(out, s, width, left);
  }
  if (arg < values.size()) {
    out += "%!(EXTRA ";
    for (size_t k = arg; k < values.size(); ++k) {
      if (k > arg) out += ", ";
      AppendValue(out, values[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace flog
