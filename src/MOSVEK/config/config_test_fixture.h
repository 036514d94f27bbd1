// A small configuration that passes every load-time check, as the texts of
// the four files, for the configuration tests.
//
// Every strip holds one scatter and rows go up to four, so a grid shows at
// most six scatters and the per-scatter-count tables cover 3 to 6 (and 0).
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_CONFIG_TEST_FIXTURE_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_CONFIG_TEST_FIXTURE_H_

#include <string>

namespace config::fixture {

inline std::string GameConf() {
  return R"({"minScatter":3,
  "scatterSticky":{"0":5,"3":8,"4":10,"5":12,"6":15},
  "scatterRain":{"0":6,"3":9,"4":11,"5":13,"6":16},
  "wildMul":[2,3,5]})";
}

inline std::string OddConf() {
  return R"({"baseBet":20,"odds":{"1":{"3":5,"4":10,"5":20,"6":40},"12":{"3":2,"4":5}}})";
}

// Strips, stop weights (column i weighs every stop i + 1), wilds and rows
// shared by every reel set.
inline std::string CommonReelMembers() {
  return R"("reel":[[1,2,3,12,4,5,13,6],[2,3,4,12,5,6,7,8],[3,4,5,12,6,7,8,9],
    [4,5,6,12,7,8,9,10],[5,6,7,12,8,9,10,11],[6,7,8,12,9,10,11,1]],
  "reelWeight":[[1,1,1,1,1,1,1,1],[2,2,2,2,2,2,2,2],[3,3,3,3,3,3,3,3],
    [4,4,4,4,4,4,4,4],[5,5,5,5,5,5,5,5],[6,6,6,6,6,6,6,6]],
  "wild":[13,14,15],"wildWeight":[5,3,2],"rowWeight":[1,2,3])";
}

// `bought` adds the count-0 spawn table that bought bonuses need.
inline std::string ReelFile(double normal_hit, bool bought) {
  std::string zero_hit = bought ? R"("0":[0.05],)" : "";
  std::string zero_weight = bought ? R"("0":[1],)" : "";
  return R"({"normal":{"hit":)" + std::to_string(normal_hit) + "," +
         CommonReelMembers() +
         R"(},
  "freeSticky":{"hit":1,)" +
         CommonReelMembers() + R"(,"wildSpawnHit":{)" + zero_hit +
         R"("3":[0,0.1],"4":[0.1,0.2],"5":[0.2],"6":[0.3]},
    "wildSpawnHitWeight":{)" +
         zero_weight + R"("3":[1,3],"4":[2,1],"5":[1],"6":[4]}},
  "freeRain":{"hit":1,)" +
         CommonReelMembers() +
         R"(,"rainingWild":[0,2,4],"rainingWildWeight":[5,3,2]},
  "weight":7,"buyFreeSpinScatterWeight":[6,3,1]})";
}

inline std::string Rtp100() { return ReelFile(0.9, false); }
inline std::string RtpBuyFree() { return ReelFile(0.5, true); }

}  // namespace config::fixture

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_CONFIG_TEST_FIXTURE_H_
