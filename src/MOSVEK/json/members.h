// The members of every record of the documents, listed once: the JSON key
// and the record's field, in the order they are written, and for a member
// written only sometimes, when it is left out. The reader and the writer
// both walk these tables, so a member is named in exactly one place.
//
//   json::members::ForEach<json::CardPos>([&](const auto& m) {
//     use(m.key, pos.*m.field);
//   });
#ifndef MOSVEK_SRC_MOSVEK_JSON_MEMBERS_H_
#define MOSVEK_SRC_MOSVEK_JSON_MEMBERS_H_

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "src/MOSVEK/json/documents.h"

namespace json::members {

// The text written before a member's value: `,"key":`. Built at compile
// time so the writer appends it in one piece.
struct Prefix {
  static constexpr size_t kMax = 24;
  std::array<char, kMax> text{};
  size_t size = 0;

  constexpr explicit Prefix(std::string_view key) {
    text[size++] = ',';
    text[size++] = '"';
    for (char c : key)
      text[size++] = c;  // a key longer than kMax - 4 does not compile
    text[size++] = '"';
    text[size++] = ':';
  }
  // With the comma, for every member but the first.
  constexpr std::string_view after() const { return {text.data(), size}; }
  // Without it, for the first member after the opening brace.
  constexpr std::string_view first() const {
    return {text.data() + 1, size - 1};
  }
};

template <class Record, class T>
struct Member {
  std::string_view key;
  T Record::*field;
  // The member is left out of the written record when this says so; nullptr:
  // always written. The reader accepts it either way.
  bool (*omit)(const T&) = nullptr;
  Prefix prefix{key};
};

template <class Record, class T>
constexpr Member<Record, T> M(std::string_view key, T Record::*field,
                              bool (*omit)(const T&) = nullptr) {
  return {key, field, omit, Prefix(key)};
}

inline constexpr bool IsZero(const int64_t& n) { return n == 0; }
template <class T>
constexpr bool IsEmpty(const List<T>& l) {
  return l.empty();
}

template <class Record>
struct Table;

template <>
struct Table<CardPos> {
  static constexpr auto kMembers =
      std::make_tuple(M("x", &CardPos::X), M("y", &CardPos::Y));
};

template <>
struct Table<StickyWildInfo> {
  static constexpr auto kMembers =
      std::make_tuple(M("cardValue", &StickyWildInfo::CardValue),
                      M("x", &StickyWildInfo::X), M("y", &StickyWildInfo::Y));
};

template <>
struct Table<WinCombo> {
  static constexpr auto kMembers = std::make_tuple(
      M("card", &WinCombo::Card), M("winPos", &WinCombo::WinPos),
      M("winGold", &WinCombo::WinGold), M("mul", &WinCombo::Mul),
      M("ways", &WinCombo::Ways), M("count", &WinCombo::Count, &IsZero));
};

template <>
struct Table<ImagesItem> {
  static constexpr auto kMembers = std::make_tuple(
      M("cards", &ImagesItem::Cards), M("winGold", &ImagesItem::WinGold),
      M("tumbleWinGold", &ImagesItem::TumbleWinGold),
      M("freeGold", &ImagesItem::FreeGold),
      M("freeSpins", &ImagesItem::FreeSpins),
      M("gainedFreeSpins", &ImagesItem::GainedFreeSpins),
      M("wonFreeSpins", &ImagesItem::WonFreeSpins),
      M("winCards", &ImagesItem::WinCards), M("mul", &ImagesItem::Mul),
      M("freeMul", &ImagesItem::FreeMul),
      M("totalWinGold", &ImagesItem::TotalWinGold),
      M("winCombo", &ImagesItem::WinCombo), M("maxWin", &ImagesItem::MaxWin),
      M("isFree", &ImagesItem::IsFree),
      M("ScatterCount", &ImagesItem::ScatterCount));
};

template <>
struct Table<Images> {
  static constexpr auto kMembers = std::make_tuple(M("si", &Images::Si));
};

template <>
struct Table<CustomData> {
  static constexpr auto kMembers = std::make_tuple(
      M("Tw", &CustomData::Tw), M("Sstw", &CustomData::Sstw),
      M("Fsci", &CustomData::Fsci), M("Fsmi", &CustomData::Fsmi),
      M("SpinImage", &CustomData::SpinImage),
      M("scatterNum", &CustomData::ScatterNum),
      M("stickyWilds", &CustomData::StickyWilds, &IsEmpty<StickyWildInfo>),
      M("scatterCount", &CustomData::ScatterCount), M("Idx", &CustomData::Idx));
};

// Calls `f(member)` for each member of `Record`, in order.
template <class Record, class F>
constexpr void ForEach(F&& f) {
  std::apply([&](const auto&... m) { (f(m), ...); }, Table<Record>::kMembers);
}

// Calls `f(member)` for the member at `index` and returns what it returns;
// false for an index outside the table.
template <class Record, class F>
bool WithMember(int index, F&& f) {
  return std::apply(
      [&](const auto&... m) {
        int i = 0;
        bool result = false;
        static_cast<void>(
            ((i++ == index ? (result = f(m), true) : false) || ...));
        return result;
      },
      Table<Record>::kMembers);
}

// The keys of `Record`, in order, for matching a read object's members.
template <class Record>
inline constexpr auto kKeys = std::apply(
    [](const auto&... m) {
      return std::array<std::string_view, sizeof...(m)>{m.key...};
    },
    Table<Record>::kMembers);

}  // namespace json::members

#endif  // MOSVEK_SRC_MOSVEK_JSON_MEMBERS_H_
