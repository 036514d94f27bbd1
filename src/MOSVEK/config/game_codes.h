// The game's codes in one place: reel symbols, free-spin modes, the stages of
// a free-spin series and the kinds of spin. Every other file names them from
// here, so a change to the game is a change of this file.
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_GAME_CODES_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_GAME_CODES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace config {

// The one game this server plays: the `gt` header of every game call and the
// game type of every session.
inline constexpr std::string_view kGameType = "MOSVEK";

// Longest player id and game type looked up; longer ones are refused before
// any session is touched, so a request cannot make the server keep large
// keys.
inline constexpr size_t kMaxIdBytes = 64;

// Reel symbols: 1..11 ordinary, 12 the scatter, 13..15 wilds (each wild code
// has its multiplier in gameConf.json's `wildMul`).
inline constexpr int64_t kOrdinaryCard[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline constexpr int64_t kScatterCard = 12;  // scatterCard
inline constexpr int64_t kFirstWild = 13;
inline constexpr int64_t kLastWild = 15;
inline constexpr int64_t kWildCodes = kLastWild - kFirstWild + 1;
// A wild whose code (and so its multiplier) is still to be drawn.
inline constexpr int64_t kWildMarker = kFirstWild;
// The start-up simulation's statistics count one code past the wilds with
// them (13..16), as its report always has; the engine never treats 16 as a
// wild.
inline constexpr int64_t kLastStatisticsWild = kLastWild + 1;

inline constexpr bool IsWild(int64_t code) {
  return code >= kFirstWild && code <= kLastWild;
}
inline constexpr bool IsScatter(int64_t code) { return code == kScatterCard; }

// The free-spin mode a player chooses for a won series (PlayerSelectReq's
// `select`, the document's `Fsci`). Any value other than sticky plays as
// raining.
enum FreeMode : int64_t {
  kNoMode = 0,       // no series chosen: a base spin
  kStickyMode = 1,   // wilds stay where they land until the series ends
  kRainingMode = 2,  // wilds rain onto each free spin's grid
};

// Where a session's free-spin series stands (session `Status`).
enum SeriesStage : int64_t {
  kNoSeries = 0,
  kModeAwaited = 1,  // a won series waits for the player's mode choice
  kModeChosen = 2,   // the mode is chosen; its free spins are played
};

// The reel configuration (index into the maths' reel files) that plays
// bought bonuses: rtp_sample_buyfree.json.
inline constexpr int64_t kBuyFreeConfig = 1;
// A bought trigger places this many scatters plus the index drawn from the
// configuration's `buyFreeSpinScatterWeight`.
inline constexpr int64_t kBoughtScatterBase = 3;

// Kinds of spin (session `SpinType` and the engine's `stype`).
enum SpinKind : int64_t {
  kBaseSpin = 0,
  kFreeSpin = 1,       // free spin of a series won in play
  kBoughtTrigger = 2,  // a bought bonus is pending / its trigger spin
  kBoughtFree = 3,     // free spin of a bought series
};

}  // namespace config

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_GAME_CODES_H_
