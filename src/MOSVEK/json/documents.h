// The records of a spin's outcome and of a player's free-spin state, and
// their JSON form. The written bytes are a client contract: member order,
// omissions and number forms are fixed.
//
// Plain value types owned by the request that builds or reads them; writers
// and readers keep no shared state and may run on many threads at once.
#ifndef MOSVEK_SRC_MOSVEK_JSON_DOCUMENTS_H_
#define MOSVEK_SRC_MOSVEK_JSON_DOCUMENTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/utils/status.h"
#include "src/MOSVEK/json/list.h"

namespace json {

// One grid cell: x is the column (0 = leftmost), y the row (0 = top).
// Without default member values it is a trivial type, so that lists of cells
// grow and copy as blocks of memory (a win can list thousands); CardPos{} and
// the entries a list adds are still {0, 0}.
struct CardPos {
  int64_t X;
  int64_t Y;
  friend bool operator==(const CardPos&, const CardPos&) = default;
};

// One remembered wild of a sticky-wild free game.
struct StickyWildInfo {
  int64_t CardValue = 0;
  int64_t X = 0;
  int64_t Y = 0;
  friend bool operator==(const StickyWildInfo&,
                         const StickyWildInfo&) = default;
};

// One winning combination: all ways of one symbol with one wild multiplier.
struct WinCombo {
  int64_t Card = 0;
  List<CardPos> WinPos;
  double WinGold = 0;  // without the multiplier
  int64_t Mul = 0;
  int64_t Ways = 0;
  int64_t Count = 0;  // written only when not 0
  friend bool operator==(const WinCombo&, const WinCombo&) = default;
};

// Columns left to right, each a list of symbol codes top to bottom.
using Cards = List<List<int64_t>>;

// One grid and its result. Amounts are multiples of the bet inside the
// engine and money once converted.
struct ImagesItem {
  json::Cards Cards;
  double WinGold = 0;
  double TumbleWinGold = 0;
  double FreeGold = 0;
  int64_t FreeSpins = 0;
  int64_t GainedFreeSpins = 0;
  bool WonFreeSpins = false;
  List<List<int64_t>> WinCards;  // each [x, y]
  int64_t Mul = 0;
  double FreeMul = 0;
  double TotalWinGold = 0;
  List<json::WinCombo> WinCombo;
  bool MaxWin = false;
  bool IsFree = false;
  int64_t ScatterCount = 0;
  friend bool operator==(const ImagesItem&, const ImagesItem&) = default;
};

using ImagePtr = std::shared_ptr<ImagesItem>;

// The image list document: {"si":[...]}.
struct Images {
  List<ImagePtr> Si;
};

// The free-spin document carried between requests in the session.
// The short member names are the stored document's keys, so they stay.
struct CustomData {
  double Tw = 0;             // total win of the free-spin series so far
  double Sstw = 0;           // total win of the latest spin
  int64_t Fsci = 0;          // free-spin mode chosen (config::FreeMode)
  int64_t Fsmi = 0;          // carried unchanged; nothing sets it
  List<ImagePtr> SpinImage;  // trigger images of the series pending or running
  int64_t ScatterNum = 0;    // won series not yet taken up by a mode choice
  List<StickyWildInfo> StickyWilds;  // written only when not empty
  int64_t ScatterCount = 0;          // scatters of the latest trigger
  int64_t Idx = 0;                   // reel configuration in use
};

// Appends the JSON of `v` to `out`. Returns false, with `err` set when given,
// if a number cannot be written (not finite); `out` then holds partial text
// that the caller discards.
bool AppendJSON(std::string& out, const Images& v, std::string* err = nullptr);
bool AppendJSON(std::string& out, const CustomData& v,
                std::string* err = nullptr);

// Writers of the nested records, used inside the two documents above (and by
// tests that check one record's bytes).
bool AppendJSON(std::string& out, const ImagesItem& v,
                std::string* err = nullptr);
bool AppendJSON(std::string& out, const WinCombo& v,
                std::string* err = nullptr);
bool AppendJSON(std::string& out, const CardPos& v, std::string* err = nullptr);
bool AppendJSON(std::string& out, const StickyWildInfo& v,
                std::string* err = nullptr);

// Convenience wrappers: the JSON text, or false on failure.
bool MarshalJSON(const Images& v, std::string* out, std::string* err = nullptr);
bool MarshalJSON(const CustomData& v, std::string* out,
                 std::string* err = nullptr);

// Reads a free-spin document into `out`, which the caller zeroes first.
// Fails with the first error (an invalid argument naming the member);
// fields read before the error keep their values.
utils::Status UnmarshalJSON(std::string_view text, CustomData* out);

}  // namespace json

#endif  // MOSVEK_SRC_MOSVEK_JSON_DOCUMENTS_H_
