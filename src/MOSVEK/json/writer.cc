// Writers of the result documents. Every record is written as an object with
// its members in a fixed order and no whitespace; clients compare these bytes,
// so the member prefixes are spelled out as constant texts.
#include <cmath>
#include <string>

#include "lib/utils/number_format.h"
#include "src/MOSVEK/json/documents.h"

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

  void IntList(const List<int64_t>& list) {
    ListOf(list, [this](int64_t v) { Int(v); });
  }
  void IntLists(const List<List<int64_t>>& lists) {
    ListOf(lists, [this](const List<int64_t>& l) { IntList(l); });
  }

  void Record(const CardPos& v) {
    Raw("{\"x\":");
    Int(v.X);
    Raw(",\"y\":");
    Int(v.Y);
    out_ += '}';
  }

  void Record(const StickyWildInfo& v) {
    Raw("{\"cardValue\":");
    Int(v.CardValue);
    Raw(",\"x\":");
    Int(v.X);
    Raw(",\"y\":");
    Int(v.Y);
    out_ += '}';
  }

  void Record(const WinCombo& v) {
    Raw("{\"card\":");
    Int(v.Card);
    Raw(",\"winPos\":");
    ListOf(v.WinPos, [this](const CardPos& p) { Record(p); });
    Raw(",\"winGold\":");
    Double(v.WinGold);
    Raw(",\"mul\":");
    Int(v.Mul);
    Raw(",\"ways\":");
    Int(v.Ways);
    if (v.Count != 0) {
      Raw(",\"count\":");
      Int(v.Count);
    }
    out_ += '}';
  }

  void Record(const ImagesItem& v) {
    Raw("{\"cards\":");
    IntLists(v.Cards);
    Raw(",\"winGold\":");
    Double(v.WinGold);
    Raw(",\"tumbleWinGold\":");
    Double(v.TumbleWinGold);
    Raw(",\"freeGold\":");
    Double(v.FreeGold);
    Raw(",\"freeSpins\":");
    Int(v.FreeSpins);
    Raw(",\"gainedFreeSpins\":");
    Int(v.GainedFreeSpins);
    Raw(",\"wonFreeSpins\":");
    Bool(v.WonFreeSpins);
    Raw(",\"winCards\":");
    IntLists(v.WinCards);
    Raw(",\"mul\":");
    Int(v.Mul);
    Raw(",\"freeMul\":");
    Double(v.FreeMul);
    Raw(",\"totalWinGold\":");
    Double(v.TotalWinGold);
    Raw(",\"winCombo\":");
    ListOf(v.WinCombo, [this](const WinCombo& c) { Record(c); });
    Raw(",\"maxWin\":");
    Bool(v.MaxWin);
    Raw(",\"isFree\":");
    Bool(v.IsFree);
    Raw(",\"ScatterCount\":");
    Int(v.ScatterCount);
    out_ += '}';
  }

  // An absent entry of an image list is null.
  void Images(const List<ImagePtr>& list) {
    ListOf(list, [this](const ImagePtr& p) {
      if (p == nullptr) {
        Raw("null");
      } else {
        Record(*p);
      }
    });
  }

  void Record(const json::Images& v) {
    Raw("{\"si\":");
    Images(v.Si);
    out_ += '}';
  }

  void Record(const CustomData& v) {
    Raw("{\"Tw\":");
    Double(v.Tw);
    Raw(",\"Sstw\":");
    Double(v.Sstw);
    Raw(",\"Fsci\":");
    Int(v.Fsci);
    Raw(",\"Fsmi\":");
    Int(v.Fsmi);
    Raw(",\"SpinImage\":");
    Images(v.SpinImage);
    Raw(",\"scatterNum\":");
    Int(v.ScatterNum);
    if (!v.StickyWilds.empty()) {
      Raw(",\"stickyWilds\":");
      ListOf(v.StickyWilds, [this](const StickyWildInfo& w) { Record(w); });
    }
    Raw(",\"scatterCount\":");
    Int(v.ScatterCount);
    Raw(",\"Idx\":");
    Int(v.Idx);
    out_ += '}';
  }

 private:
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
