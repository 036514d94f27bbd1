// The engine core's value types: a grid, the wins of a grid, the image a
// spin shows and the free-spin series carried from one spin to the next.
// Plain fixed-size values: copying one allocates nothing, and none of them
// knows JSON, protobuf or sessions (the reply and the store write them out).
//
//   engine::Series series;               // a fresh session: no series
//   engine::Image image;
//   auto r = engine::PlaySpin(*model, {config::kBaseSpin, 1.0, 0.98},
//                             series, rng, image);
//   if (r.ok()) pay(r->win);
//
// Amounts in an Image and a Series are money (multiples of the bet times the
// bet, rounded to 9 decimals), as in the replies.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_TYPES_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_TYPES_H_

#include <array>
#include <cstdint>

#include "src/MOSVEK/config/game_codes.h"

namespace config {
struct ReelInfo;
}  // namespace config

namespace engine {

inline constexpr int kColumns = 6;
inline constexpr int kMaxRows = 7;
inline constexpr int kCells = kColumns * kMaxRows;

// Distinct way multipliers of one symbol: a way's multiplier is a product of
// at most five column multipliers, each 1 or one of the three wild codes',
// so at most C(5 + 3, 3) = 56 products; with at most seven distinct symbols
// in the first column this bounds the wins of any grid.
inline constexpr int kMaxProducts = 56;
inline constexpr int kMaxWins = kMaxRows * kMaxProducts;

// One grid: per column its height and its codes top to bottom, one byte a
// cell, and beside them the multiplier of each wild code (13, 14, 15) of the
// reel set that evaluated it.
struct Grid {
  uint8_t columns = 0;
  std::array<uint8_t, kColumns> rows{};
  std::array<std::array<uint8_t, kMaxRows>, kColumns> cells{};
  std::array<int64_t, config::kWildCodes> wildMul{1, 1, 1};

  friend bool operator==(const Grid&, const Grid&) = default;
};

// One winning combination: `symbol` over `columns` columns, `ways` ways
// that all carry multiplier `mul`. `pay` is the combination's pay before
// the multiplier (the pay table's value times the ways over the base bet);
// the spin pays pay x mul for it.
struct Win {
  uint8_t symbol = 0;
  uint8_t columns = 0;
  int64_t ways = 0;
  int64_t mul = 1;
  double pay = 0;

  friend bool operator==(const Win&, const Win&) = default;
};

// What one spin showed and paid.
struct Image {
  Grid grid;
  double win = 0;         // this spin's win (after the win cap)
  double totalWin = 0;    // the series' win so far, or the spin's own
  double tumbleWin = 0;   // a free spin's own win
  double scatterPay = 0;  // the scatter's pay-table value on a trigger
  int64_t freeSpins = 0;  // free spins left after this one
  uint8_t scatters = 0;   // scatters of a trigger grid (0 otherwise)
  bool wonFreeSpins = false;
  bool maxWin = false;    // the round reached the win cap here
  bool evaluated = true;  // false for a bought trigger: no ways were counted
  uint16_t winCount = 0;
  std::array<Win, kMaxWins> wins;
};

// A wild remembered in the sticky-wild mode.
struct StickyWild {
  uint8_t code = 0;
  uint8_t x = 0;
  uint8_t y = 0;

  friend bool operator==(const StickyWild&, const StickyWild&) = default;
};

// The free-spin series carried from spin to spin, with the session's count
// of free spins left and its series stage.
struct Series {
  int64_t mode = config::kNoMode;  // mode chosen for the series
  int64_t reelConfig = 0;          // reel configuration in use
  int64_t spinsLeft = 0;           // free spins still to play
  int64_t stage = config::kNoSeries;
  int64_t scatters = 0;      // scatters of the latest trigger
  int64_t waiting = 0;       // won series not yet taken up by a mode choice
  double seriesWin = 0;      // the running series' win so far
  double lastWin = 0;        // the latest spin's win
  bool triggerHeld = false;  // the trigger image of the series is kept
  uint8_t stickyCount = 0;
  std::array<StickyWild, kCells> sticky{};

  friend bool operator==(const Series&, const Series&) = default;
};

// What a spin is asked to be.
struct Request {
  int64_t kind = config::kBaseSpin;  // config::SpinKind
  double bet = 1;
  // The session's return-to-player factor (scales the base game's hit rate),
  // already checked into (0.9, 1].
  double rtp = 1;
};

// What a played spin settles.
struct Result {
  double win = 0;  // money the spin pays
  double mul = 0;  // the win as a multiple of the bet
  double cut = 0;  // what the win cap cut from this spin's win
  bool maxWin = false;
  // The spin won a series (a bought trigger always does).
  bool seriesWon = false;
  // The series ended with this spin: the mode must be chosen again.
  bool seriesEnded = false;
  // The reel set the spin was played with (in the maths it was handed).
  const config::ReelInfo* reels = nullptr;
};

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_TYPES_H_
