// Writers of the result documents. Every record is written as an object with
// its members in the order of its table (members.h) and no whitespace;
// clients compare these bytes.
#include <cmath>
#include <string>

#include "lib/utils/number_format.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/json/members.h"

namespace json {
namespace {

// Appends into one caller-owned buffer; remembers the first failure.
class Writer {
 public:
  Writer(std::string& out, std::string* err) : out_(out), err_(err) {}

  bool ok() const { return ok_; }

  void Raw(std::string_view text) { out_.append(text); }
  void Int(int64_t v) { utils::AppendInt(out_, v); }
  void Bool(bool v) { out_.append(v ? "true" : "false"); }

  // A value that is not finite has no JSON form: the document fails.
  void Double(double v) {
    if (!std::isfinite(v)) {
      if (ok_ && err_ != nullptr) {
        *err_ = "json: unsupported value: " + utils::FormatShortestFloat(v);
      }
      ok_ = false;
      return;
    }
    utils::AppendShortestFloat(out_, v);
  }

  // An absent list is null, an existing one brackets (also when empty).
  template <class T, class F>
  void ListOf(const List<T>& list, F&& element) {
    if (list.is_null()) {
      Raw("null");
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < list.size() && ok_; ++i) {
      if (i > 0) out_ += ',';
      element(list[i]);
    }
    out_ += ']';
  }

  // Writes every member of the record its table lists, in the table's
  // order, leaving out those the table says to omit.
  template <class R>
  void Record(const R& v) {
    out_ += '{';
    bool first = true;
    members::ForEach<R>([&](const auto& m) {
      const auto& value = v.*(m.field);
      if (m.omit != nullptr && m.omit(value)) return;
      Raw(first ? m.prefix.first() : m.prefix.after());
      first = false;
      Value(value);
    });
    out_ += '}';
  }

 private:
  void Value(int64_t v) { Int(v); }
  void Value(double v) { Double(v); }
  void Value(bool v) { Bool(v); }
  // An absent entry of an image list is null.
  void Value(const ImagePtr& p) {
    if (p == nullptr) {
      Raw("null");
    } else {
      Record(*p);
    }
  }
  template <class T>
  void Value(const List<T>& list) {
    ListOf(list, [this](const T& e) { Value(e); });
  }
  template <class R>
  void Value(const R& record) {
    Record(record);
  }

  std::string& out_;
  std::string* err_;
  bool ok_ = true;
};

template <class T>
bool Append(std::string& out, const T& v, std::string* err) {
  Writer w(out, err);
  w.Record(v);
  return w.ok();
}

template <class T>
bool Marshal(const T& v, std::string* out, std::string* err) {
  out->clear();
  if (Append(*out, v, err)) return true;
  out->clear();
  return false;
}

}  // namespace

bool AppendJSON(std::string& out, const Images& v, std::string* err) {
  return Append(out, v, err);
}
bool AppendJSON(std::string& out, const CustomData& v, std::string* err) {
  return Append(out, v, err);
}
bool AppendJSON(std::string& out, const ImagesItem& v, std::string* err) {
  return Append(out, v, err);
}
bool AppendJSON(std::string& out, const WinCombo& v, std::string* err) {
  return Append(out, v, err);
}
bool AppendJSON(std::string& out, const CardPos& v, std::string* err) {
  return Append(out, v, err);
}
bool AppendJSON(std::string& out, const StickyWildInfo& v, std::string* err) {
  return Append(out, v, err);
}

bool MarshalJSON(const Images& v, std::string* out, std::string* err) {
  return Marshal(v, out, err);
}
bool MarshalJSON(const CustomData& v, std::string* out, std::string* err) {
  return Marshal(v, out, err);
}

}  // namespace json
