// Reader of the free-spin document. One pass over simdjson's on-demand
// iterator, writing every member straight into the caller's record, so the
// members read before an error keep their values.
#include <memory>
#include <string>

#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/json/value_reader.h"

namespace json {
namespace {

constexpr std::string_view kCardPosKeys[] = {"x", "y"};
constexpr std::string_view kStickyKeys[] = {"cardValue", "x", "y"};
constexpr std::string_view kComboKeys[] = {"card", "winPos", "winGold",
                                           "mul",  "ways",   "count"};
constexpr std::string_view kImageKeys[] = {
    "cards",     "winGold",         "tumbleWinGold", "freeGold",
    "freeSpins", "gainedFreeSpins", "wonFreeSpins",  "winCards",
    "mul",       "freeMul",         "totalWinGold",  "winCombo",
    "maxWin",    "isFree",          "ScatterCount"};
constexpr std::string_view kDocumentKeys[] = {
    "Tw",         "Sstw",        "Fsci",         "Fsmi", "SpinImage",
    "scatterNum", "stickyWilds", "scatterCount", "Idx"};

bool ReadCardPos(ValueReader& r, od::value v, CardPos& out) {
  return r.Object(v, kCardPosKeys, [&](int i, od::value m) {
    return r.Int(m, i == 0 ? &out.X : &out.Y);
  });
}

bool ReadSticky(ValueReader& r, od::value v, StickyWildInfo& out) {
  int64_t* fields[] = {&out.CardValue, &out.X, &out.Y};
  return r.Object(v, kStickyKeys,
                  [&](int i, od::value m) { return r.Int(m, fields[i]); });
}

bool ReadCombo(ValueReader& r, od::value v, WinCombo& out) {
  return r.Object(v, kComboKeys, [&](int i, od::value m) {
    switch (i) {
      case 0:
        return r.Int(m, &out.Card);
      case 1:
        return r.Array(m, &out.WinPos, [&](od::value e, CardPos& slot) {
          return ReadCardPos(r, e, slot);
        });
      case 2:
        return r.Double(m, &out.WinGold);
      case 3:
        return r.Int(m, &out.Mul);
      case 4:
        return r.Int(m, &out.Ways);
      default:
        return r.Int(m, &out.Count);
    }
  });
}

// A null inner list stays absent; the others are read as integer lists.
bool ReadIntLists(ValueReader& r, od::value v, List<List<int64_t>>* out) {
  return r.Array(v, out, [&](od::value e, List<int64_t>& slot) {
    return r.IntList(e, &slot);
  });
}

bool ReadImage(ValueReader& r, od::value v, ImagesItem& out) {
  return r.Object(v, kImageKeys, [&](int i, od::value m) {
    switch (i) {
      case 0:
        return ReadIntLists(r, m, &out.Cards);
      case 1:
        return r.Double(m, &out.WinGold);
      case 2:
        return r.Double(m, &out.TumbleWinGold);
      case 3:
        return r.Double(m, &out.FreeGold);
      case 4:
        return r.Int(m, &out.FreeSpins);
      case 5:
        return r.Int(m, &out.GainedFreeSpins);
      case 6:
        return r.Bool(m, &out.WonFreeSpins);
      case 7:
        return ReadIntLists(r, m, &out.WinCards);
      case 8:
        return r.Int(m, &out.Mul);
      case 9:
        return r.Double(m, &out.FreeMul);
      case 10:
        return r.Double(m, &out.TotalWinGold);
      case 11:
        return r.Array(m, &out.WinCombo, [&](od::value e, WinCombo& slot) {
          return ReadCombo(r, e, slot);
        });
      case 12:
        return r.Bool(m, &out.MaxWin);
      case 13:
        return r.Bool(m, &out.IsFree);
      default:
        return r.Int(m, &out.ScatterCount);
    }
  });
}

// A null entry stays an absent image.
bool ReadImages(ValueReader& r, od::value v, List<ImagePtr>* out) {
  return r.Array(v, out, [&](od::value e, ImagePtr& slot) {
    bool is_null = false;
    if (!r.NullCheck(e, &is_null)) return false;
    if (is_null) return true;
    slot = std::make_shared<ImagesItem>();
    return ReadImage(r, e, *slot);
  });
}

bool ReadDocument(ValueReader& r, od::object obj, CustomData& out) {
  return r.Members(obj, kDocumentKeys, [&](int i, od::value m) {
    switch (i) {
      case 0:
        return r.Double(m, &out.Tw);
      case 1:
        return r.Double(m, &out.Sstw);
      case 2:
        return r.Int(m, &out.Fsci);
      case 3:
        return r.Int(m, &out.Fsmi);
      case 4:
        return ReadImages(r, m, &out.SpinImage);
      case 5:
        return r.Int(m, &out.ScatterNum);
      case 6:
        return r.Array(m, &out.StickyWilds,
                       [&](od::value e, StickyWildInfo& slot) {
                         return ReadSticky(r, e, slot);
                       });
      case 7:
        return r.Int(m, &out.ScatterCount);
      default:
        return r.Int(m, &out.Idx);
    }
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
  if (!ReadDocument(r, obj, *out)) return r.Error();
  if (doc.current_location().error() == simdjson::SUCCESS) {
    return "json: invalid text after the top-level value";
  }
  return "";
}

}  // namespace

std::string UnmarshalJSON(std::string_view text, CustomData* out) {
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

}  // namespace json
