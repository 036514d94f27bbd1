// The game's mathematics, loaded once at start from four JSON files and only
// read afterwards (no locks: nothing writes the records after Init).
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_GAME_CONFIG_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_GAME_CONFIG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/utils/status.h"
#include "src/MOSVEK/config/game_codes.h"

namespace config {

// gameConf.json.
struct GameConfig {
  int64_t MinScatter = 0;
  std::map<int64_t, int64_t> ScatterSticky;  // scatter count -> free spins
  std::map<int64_t, int64_t> ScatterRain;
  std::vector<int64_t> WildMul;  // by position in a reel set's `wild` list
  // The most a round (a base spin and the series it wins, or a bought
  // series) pays, as a multiple of its bet; absent: no cap.
  std::optional<double> MaxWin;
};

// oddConf.json.
struct OddConfig {
  double BaseBet = 0;
  std::map<int64_t, std::map<int64_t, int64_t>> Odds;  // symbol -> count -> pay
};

// One reel set. Fields marked derived are computed at load.
struct ReelInfo {
  double Hit = 0;
  std::vector<std::vector<int64_t>> Reel;
  std::vector<std::vector<int64_t>> ReelWeight;
  std::vector<int64_t> AllWeight;  // derived: sum of each ReelWeight list
  // Derived: the running sums of each ReelWeight list, so a stop is picked
  // by binary search instead of a walk along the strip. Empty for a list
  // that cannot be picked from that way (a negative weight, a sum that is 0
  // or overflows); the engine then walks the weights as written.
  std::vector<std::vector<int64_t>> ReelCumWeight;
  // Derived: per ReelWeight list, its weight when every weight of the list
  // is that same number above 0 (the shipped strips weigh every stop 1), so
  // a stop is picked by one division; 0 otherwise.
  std::vector<int64_t> ReelEqualWeight;
  // Derived: per strip of Reel, the number of wild markers before each stop
  // (one entry more than the strip has stops), so a window tells whether it
  // shows a marker without looking at its cells.
  std::vector<std::vector<int32_t>> ReelMarkersBefore;
  std::vector<int64_t> Wild;
  std::vector<int64_t> WildWeight;
  int64_t WildWeightTotal = 0;     // derived
  std::vector<int64_t> RowWeight;  // entry k weights k + 2 rows
  int64_t RowWeightTotal = 0;      // derived
  // Derived: the running sums of RowWeight (empty when it cannot be picked
  // from that way, as for ReelCumWeight).
  std::vector<int64_t> RowCumWeight;
  std::map<int64_t, std::vector<double>> StickyWildHit;  // wildSpawnHit
  std::map<int64_t, std::vector<int64_t>>
      StickyWildHitWeight;                              // wildSpawnHitWeight
  std::map<int64_t, int64_t> StickyWildHitWeightTotal;  // derived
  std::vector<int64_t> RainingWildHit;                  // rainingWild
  std::vector<int64_t> RainingWildWeight;
  int64_t RainingWildWeightTotal = 0;  // derived

  // The `row` codes of column `i` when its strip stops at `j`: element m is
  // strip index (j + m) mod n, wrapping from the end of the strip.
  // REQUIRES: strip i exists and is non-empty.
  std::vector<int64_t> Randmon(size_t i, int64_t row, int64_t j) const;
};

// rtp_100.json (index 0) and rtp_sample_buyfree.json (index 1).
struct ReelConfig {
  ReelInfo Normal;
  ReelInfo FreeSticky;
  ReelInfo FreeRain;
  int64_t Weight = 0;
  std::vector<int64_t> BuyFreeSpinScatterWeight;
  int64_t BuyFreeSpinScatterWeightTotal = 0;  // derived

  // FreeSticky for the sticky mode, FreeRain for every other mode.
  const ReelInfo& GetFreeReelInfo(int64_t freeSpinMode) const;
};

// The four files, in loading order; ReelConfigs[i] comes from
// kReelConfigFiles[i].
inline constexpr const char* kGameConfFile = "gameConf.json";
inline constexpr const char* kOddConfFile = "oddConf.json";
inline constexpr const char* kReelConfigFiles[] = {"rtp_100.json",
                                                   "rtp_sample_buyfree.json"};
// Directory of the shipped files, relative to the working directory.
inline constexpr const char* kConfigDir = "../../config/mosvek";

// Process-wide records, filled by Init.
extern GameConfig GameConfigs;
extern OddConfig OddConfigs;
extern std::vector<std::shared_ptr<ReelConfig>> ReelConfigs;

// The maths a spin is played with, handed down the engine so that nothing
// below the operations reads the process-wide records (tests and tools may
// hand their own). Views: the records must outlive it.
struct Maths {
  const GameConfig& game;
  const OddConfig& odds;
  const std::vector<std::shared_ptr<ReelConfig>>& reels;

  // The reel configuration at `idx` and the index used; entry 0 and 0 for an
  // index outside the list, nullptr when the list is empty.
  std::pair<const ReelConfig*, int64_t> AxisConfig(int64_t idx) const;
};
// The process-wide records as Init loaded them.
Maths LoadedMaths();

// Loads the four files from "../../config/mosvek" under the working
// directory. Problems are printed on standard output ("Error opening file:",
// "Error decoding JSON:", one line per broken invariant); loading goes on,
// and the result is the first file's failure, or a failure naming the broken
// invariants (ConfigProblems lists them all). A model that loads with
// problems stays in place: the server serves, not ready, and refuses spins.
utils::Status Init();
// The same from another directory (tests, tools).
utils::Status InitFromDir(const std::string& dir);
// The digest (config::MathsDigest) of the files InitFromDir read last: the
// maths every round is recorded with. Empty when they could not be read or
// the records were installed by Install. Set at start, before requests.
const std::string& LoadedDigest();
// Counts the installations of the process-wide records (InitFromDir,
// Install): what is derived from them once is derived again when it moves.
uint64_t MathsGeneration();
// The checks and the installation InitFromDir ends with, for records decoded
// elsewhere: derives the totals, replaces the process-wide records, prints
// and keeps the problems and warnings, and fails naming the broken
// invariants.
utils::Status Install(GameConfig game, OddConfig odds,
                      std::vector<std::shared_ptr<ReelConfig>> reels);

// The configuration at `idx` and the index used; entry 0 and 0 for an index
// outside the list. REQUIRES: Init has run (the list has two entries).
std::pair<const ReelConfig*, int64_t> GetAxisConfig(int64_t idx);

// Computes the derived totals of one reel set.
void updateReelWeight(ReelInfo& reel);
// The same for the three sets and the purchase weights of a configuration.
void DeriveTotals(ReelConfig& reels);

// The broken invariants found by the latest load, one text per problem
// naming the file and the field. Empty when the engine can play.
const std::vector<std::string>& ConfigProblems();
// What the latest load found doubtful in a playable model ("Config
// warning:" lines); spins are not refused for these.
const std::vector<std::string>& ConfigWarnings();
// True when the loaded configuration can be played without reading outside
// any list.
inline bool EngineReady() { return ConfigProblems().empty(); }

}  // namespace config

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_GAME_CONFIG_H_
