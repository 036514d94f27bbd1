// Small deterministic game maths for tests: the four configuration files
// written from a few fields, so a test can make every base spin win a known
// amount, every grid trigger, or no grid ever hit.
//
//   // Every base spin wins 2 x bet.
//   game_maths::Maths m = game_maths::Paying();
//   // gameConf.json, oddConf.json, rtp_100.json, rtp_sample_buyfree.json
//   game_maths::WriteFiles(m, dir);
//
// Plain values; header-only, test code only.
#ifndef MOSVEK_TESTS_GAME_MATHS_H_
#define MOSVEK_TESTS_GAME_MATHS_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace game_maths {

using Strips = std::vector<std::vector<int64_t>>;

// Six strips of ten cells, strip x holding only `codes[x]`.
inline Strips Columns(const std::vector<int64_t>& codes) {
  Strips s;
  for (int64_t c : codes) s.push_back(std::vector<int64_t>(10, c));
  return s;
}

struct ReelSet {
  double hit = 2;  // above 1 / uRtp: every spin draws from the strips
  Strips reel = Columns({1, 1, 1, 2, 2, 2});
  std::vector<int64_t> rowWeight = {1};  // every column shows two rows
  std::vector<int64_t> wild = {13, 14, 15};
  std::vector<int64_t> wildWeight = {1, 1, 1};
  // Sticky-wild spawn: one probability for every scatter count.
  double spawnHit = 0;
  std::vector<int64_t> rainingWild = {0};
};

struct ReelConfig {
  ReelSet normal, sticky, rain;
  // Entry i weights 3 + i scatters placed on a bought trigger grid.
  std::vector<int64_t> buyScatterWeight = {1};
};

struct Maths {
  int64_t minScatter = 4;
  // Free spins awarded per scatter count, the same for every count.
  int64_t stickySpins = 3;
  int64_t rainSpins = 2;
  std::vector<int64_t> wildMul = {2, 3, 5};
  double maxWin = 0;  // the win cap per round, x bet; 0: none written
  double baseBet = 20;
  // Symbol 1 over three columns pays 5: with two rows per column and symbol
  // 1 on the first three strips, 8 ways pay 5 * 8 / 20 = 2 x bet.
  std::map<int64_t, std::map<int64_t, int64_t>> odds = {
      {1, {{3, 5}}}, {3, {{3, 10}}}, {12, {{4, 1}}}};
  ReelConfig configs[2];
};

// Every base spin wins exactly 2 x bet; free spins pay the same; bought
// bonuses place scatters on a no-win grid.
inline Maths Paying() { return Maths{}; }

namespace internal {

inline void Array(std::ostringstream& o, const std::vector<int64_t>& v) {
  o << '[';
  for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
  o << ']';
}

// Every scatter count a grid of these tests can show (up to 60 cells).
constexpr int64_t kMaxCount = 60;

// {"0":<value>,"1":<value>,...}: one entry for every scatter count.
inline void PerCount(std::ostringstream& o, const std::string& value) {
  o << '{';
  for (int64_t c = 0; c <= kMaxCount; ++c)
    o << (c ? "," : "") << '"' << c << "\":" << value;
  o << '}';
}

inline std::string ReelSetJson(const ReelSet& s) {
  std::ostringstream o;
  o.precision(17);
  o << "{\"hit\":" << s.hit << ",\"reel\":[";
  for (size_t i = 0; i < s.reel.size(); ++i) {
    o << (i ? "," : "");
    Array(o, s.reel[i]);
  }
  o << "],\"reelWeight\":[";
  for (size_t i = 0; i < s.reel.size(); ++i) {
    o << (i ? "," : "");
    Array(o, std::vector<int64_t>(s.reel[i].size(), 1));
  }
  o << "],\"wild\":";
  Array(o, s.wild);
  o << ",\"wildWeight\":";
  Array(o, s.wildWeight);
  o << ",\"rowWeight\":";
  Array(o, s.rowWeight);
  std::ostringstream hit;
  hit.precision(17);
  hit << '[' << s.spawnHit << ']';
  o << ",\"wildSpawnHit\":";
  PerCount(o, hit.str());
  o << ",\"wildSpawnHitWeight\":";
  PerCount(o, "[1]");
  o << ",\"rainingWild\":";
  Array(o, s.rainingWild);
  o << ",\"rainingWildWeight\":";
  Array(o, std::vector<int64_t>(s.rainingWild.size(), 1));
  o << '}';
  return o.str();
}

}  // namespace internal

inline std::string GameConfJson(const Maths& m) {
  std::ostringstream o;
  o << "{\"minScatter\":" << m.minScatter << ",\"scatterSticky\":";
  internal::PerCount(o, std::to_string(m.stickySpins));
  o << ",\"scatterRain\":";
  internal::PerCount(o, std::to_string(m.rainSpins));
  o << ",\"wildMul\":";
  internal::Array(o, m.wildMul);
  if (m.maxWin > 0) o << ",\"maxWin\":" << m.maxWin;
  o << '}';
  return o.str();
}

inline std::string OddConfJson(const Maths& m) {
  std::ostringstream o;
  o.precision(17);
  o << "{\"baseBet\":" << m.baseBet << ",\"odds\":{";
  bool first = true;
  for (const auto& [symbol, pays] : m.odds) {
    o << (first ? "" : ",") << '"' << symbol << "\":{";
    first = false;
    bool f2 = true;
    for (const auto& [count, pay] : pays) {
      o << (f2 ? "" : ",") << '"' << count << "\":" << pay;
      f2 = false;
    }
    o << '}';
  }
  o << "}}";
  return o.str();
}

inline std::string ReelConfigJson(const ReelConfig& c) {
  std::ostringstream o;
  o << "{\"normal\":" << internal::ReelSetJson(c.normal)
    << ",\"freeSticky\":" << internal::ReelSetJson(c.sticky)
    << ",\"freeRain\":" << internal::ReelSetJson(c.rain) << ",\"weight\":1"
    << ",\"buyFreeSpinScatterWeight\":";
  internal::Array(o, c.buyScatterWeight);
  o << '}';
  return o.str();
}

// Writes gameConf.json, oddConf.json, rtp_100.json (configs[0]) and
// rtp_sample_buyfree.json (configs[1]) into `dir`, which must exist.
inline void WriteFiles(const Maths& m, const std::string& dir) {
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << text;
  };
  write("gameConf.json", GameConfJson(m));
  write("oddConf.json", OddConfJson(m));
  write("rtp_100.json", ReelConfigJson(m.configs[0]));
  write("rtp_sample_buyfree.json", ReelConfigJson(m.configs[1]));
}

}  // namespace game_maths

#endif  // MOSVEK_TESTS_GAME_MATHS_H_
