// Invariants of the game configuration, and why each one matters:
//
// - Each reel set has six non-empty strips and, per strip, a non-empty list
//   of non-negative stop weights with a positive sum: the grid draws one stop
//   per column from these weights and reads the strip around it.
// - rowWeight is non-empty, non-negative, with a positive sum, and has at
//   most 9 entries (at most 10 rows): a no-win grid must find an ordinary
//   symbol (of eleven) that its first column does not show.
// - wild and wildWeight have equal lengths, every wild code is 13 to 15, and
//   wildWeight has a positive sum whenever a strip or a free-spin spawn can
//   put the marker 13 on the grid; gameConf.json's wildMul has an entry for
//   every position of every reel set's wild list.
// - rainingWild and rainingWildWeight have equal lengths and a positive sum
//   (required in the raining-wild reel sets), and no raining count exceeds
//   the inner cells of the smallest grid: four inner columns of the smallest
//   row count that rowWeight can pick.
// - wildSpawnHit and wildSpawnHitWeight have the same keys, equal lengths
//   per key and positive sums.
// - Per-scatter-count tables cover every count that can start free spins.
//   The largest reachable count is the sum over the six columns of
//   max(1, the most scatters one window of the tallest row count shows on
//   that column's strip, over the stops that can be drawn), taking for each
//   column the larger value of the two configurations' normal reel sets: base
//   grids and no-win grids come from them, and a bought trigger adds at most
//   one scatter to a column without one. Every count from minScatter to that
//   maximum needs an entry in scatterSticky, scatterRain and the spawn tables
//   of every sticky-wild reel set. A bought trigger places 3 + the weighted
//   pick scatters; when the bought-bonus configuration's weights can ask for
//   fewer than minScatter, its grid can end below minScatter and records the
//   count 0, so 0 then needs entries too: in the two gameConf.json maps and
//   in the sticky-wild reel set of the bought-bonus configuration, which
//   plays those free spins.
//
// Warnings (the engine can play, but the model is probably not what its
// authors meant): buy weights that can ask for fewer than minScatter
// scatters (such a purchase shows no trigger yet starts a series at the
// 0-scatter length), and a sticky-wild reel set of the base configuration
// without an entry for a count a series can carry.
// - Pays (oddConf.json's odds) and wild multipliers are non-negative, and a
//   symbol's ways win, pay x ways x the product of a way's multipliers, fits
//   in 63 bits: the largest pay, times 10^6 ways (ten rows, six columns),
//   times the largest multiplier to the sixth power. A larger figure would
//   wrap to a negative win and take money from the player.
// - buyFreeSpinScatterWeight is non-empty with a positive sum; baseBet is
//   positive and finite (it divides every pay); minScatter is at least 1.
#include "src/MOSVEK/config/invariants.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace config {
namespace {

constexpr size_t kColumns = 6;
constexpr size_t kMaxRowWeights = 9;
constexpr int64_t kBoughtBase = kBoughtScatterBase;
constexpr size_t kBuyConfig = static_cast<size_t>(kBuyFreeConfig);

enum class Role { kNormal, kSticky, kRain };

struct ReelSetRef {
  const char* name;
  Role role;
  const ReelInfo ReelConfig::*member;
};

constexpr ReelSetRef kReelSets[] = {
    {"normal", Role::kNormal, &ReelConfig::Normal},
    {"freeSticky", Role::kSticky, &ReelConfig::FreeSticky},
    {"freeRain", Role::kRain, &ReelConfig::FreeRain},
};

std::string Indexed(std::string_view field, size_t i) {
  return std::string(field) + "[" + std::to_string(i) + "]";
}

// Empty when the list can be drawn from, else what is wrong with it.
std::string WeightProblem(const std::vector<int64_t>& weights) {
  if (weights.empty()) return "empty";
  int64_t sum = 0;
  for (int64_t w : weights) {
    if (w < 0) return "negative weight " + std::to_string(w);
    if (__builtin_add_overflow(sum, w, &sum)) return "weights overflow";
  }
  if (sum <= 0) return "weights sum to 0, want a positive sum";
  return "";
}

// Index of the last positive entry, or -1.
int64_t LastPositive(const std::vector<int64_t>& weights) {
  for (size_t i = weights.size(); i-- > 0;) {
    if (weights[i] > 0) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t FirstPositive(const std::vector<int64_t>& weights) {
  for (size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] > 0) return static_cast<int64_t>(i);
  }
  return -1;
}

// The most scatters in one window of `rows` cells of strip `column`, over the
// stops with a positive weight (every position when weights are missing).
int64_t MaxScattersInColumn(const ReelInfo& set, size_t column, int64_t rows) {
  if (column >= set.Reel.size() || set.Reel[column].empty() || rows <= 0) {
    return 0;
  }
  const std::vector<int64_t>& strip = set.Reel[column];
  const bool weighted =
      column < set.ReelWeight.size() && !set.ReelWeight[column].empty();
  const size_t stops = weighted ? set.ReelWeight[column].size() : strip.size();
  // The window drawn at stop j reads strip[(j + m) % n] for m < rows: whole
  // turns of the strip, then `span` more cells. The span's count is slid one
  // stop at a time, so a load costs one pass per strip, not one per cell.
  const size_t n = strip.size();
  const size_t span = static_cast<size_t>(rows) % n;
  const int64_t turns = rows / static_cast<int64_t>(n);
  const int64_t per_turn = std::count(strip.begin(), strip.end(), kScatterCard);
  int64_t in_span =
      std::count(strip.begin(), strip.begin() + span, kScatterCard);
  size_t first = 0;
  size_t past = span;
  int64_t best = 0;
  for (size_t j = 0; j < stops; ++j) {
    if (!weighted || set.ReelWeight[column][j] > 0) {
      best = std::max(best, turns * per_turn + in_span);
    }
    in_span += (strip[past] == kScatterCard) - (strip[first] == kScatterCard);
    if (++first == n) first = 0;
    if (++past == n) past = 0;
  }
  return best;
}

std::string JoinCounts(const std::vector<int64_t>& counts) {
  std::string out;
  for (int64_t c : counts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(c);
  }
  return out;
}

template <class V>
std::vector<int64_t> MissingCounts(const std::map<int64_t, V>& table,
                                   const std::vector<int64_t>& counts) {
  std::vector<int64_t> missing;
  for (int64_t c : counts) {
    if (!table.contains(c)) missing.push_back(c);
  }
  return missing;
}

class Checker {
 public:
  Checker(const GameConfig& game, const OddConfig& odd,
          const std::vector<std::shared_ptr<ReelConfig>>& reels)
      : game_(game), odd_(odd), reels_(reels) {}

  std::vector<std::string> Run() {
    CheckGame();
    CheckPays();
    if (reels_.size() != std::size(kReelConfigFiles)) {
      Add("reel configurations", "",
          std::to_string(reels_.size()) + " loaded, want 2");
    }
    const std::vector<int64_t> trigger_counts = TriggerCounts();
    for (size_t i = 0; i < reels_.size(); ++i) {
      const char* file =
          i < std::size(kReelConfigFiles) ? kReelConfigFiles[i] : "reels";
      CheckReelConfig(file, i, *reels_[i], trigger_counts);
    }
    CheckScatterTables(trigger_counts);
    return std::move(problems_);
  }

  std::vector<std::string> Warnings() {
    for (size_t i = 0; i < reels_.size() && i < std::size(kReelConfigFiles);
         ++i) {
      const std::vector<int64_t>& w = reels_[i]->BuyFreeSpinScatterWeight;
      if (BelowMinScatter(w)) {
        Add(kReelConfigFiles[i], "buyFreeSpinScatterWeight",
            "entry " + std::to_string(FirstPositive(w)) + " asks for " +
                std::to_string(kBoughtBase + FirstPositive(w)) +
                " scatters, below minScatter " +
                std::to_string(game_.MinScatter) +
                ": such a bought trigger shows no trigger and starts a "
                "series at the 0-scatter length");
      }
    }
    // A ladder that falls with more matches is almost always a typing
    // slip: five of a kind paying less than four.
    for (const auto& [symbol, pays] : odd_.Odds) {
      const std::pair<const int64_t, int64_t>* before = nullptr;
      for (const auto& step : pays) {
        if (before != nullptr && before->second > step.second) {
          Add(kOddConfFile, "odds[" + std::to_string(symbol) + "]",
              std::to_string(before->first) + " of a kind pays " +
                  std::to_string(before->second) + ", more than " +
                  std::to_string(step.first) + " of a kind (" +
                  std::to_string(step.second) + ")");
        }
        before = &step;
      }
    }
    if (BoughtBelowMinScatter() && !reels_.empty()) {
      const ReelInfo& sticky = reels_[0]->FreeSticky;
      if (!sticky.StickyWildHit.contains(0) ||
          !sticky.StickyWildHitWeight.contains(0)) {
        Add(kReelConfigFiles[0], "freeSticky.wildSpawnHit",
            "no entry for scatter count 0, which a bought series can carry");
      }
    }
    return std::move(problems_);
  }

 private:
  void Add(std::string_view file, std::string_view field,
           std::string_view text) {
    std::string line(file);
    if (!field.empty()) line += " " + std::string(field);
    line += ": ";
    line += text;
    problems_.push_back(std::move(line));
  }

  void CheckGame() {
    if (game_.MinScatter < 1) {
      Add(kGameConfFile, "minScatter",
          std::to_string(game_.MinScatter) + ", want at least 1");
    }
    if (!(odd_.BaseBet > 0) || !std::isfinite(odd_.BaseBet)) {
      Add(kOddConfFile, "baseBet", "want a positive finite number");
    }
    if (game_.MaxWin &&
        (!(*game_.MaxWin > 0) || !std::isfinite(*game_.MaxWin))) {
      Add(kGameConfFile, "maxWin",
          "want a positive finite multiple of the bet (leave it out for no "
          "cap)");
    }
  }

  void CheckPays() {
    int64_t max_pay = 0;
    for (const auto& [symbol, pays] : odd_.Odds) {
      for (const auto& [count, pay] : pays) {
        if (pay < 0) {
          Add(kOddConfFile,
              "odds[" + std::to_string(symbol) + "][" + std::to_string(count) +
                  "]",
              "negative pay " + std::to_string(pay));
        }
        max_pay = std::max(max_pay, pay);
      }
    }
    int64_t max_mul = 1;
    for (size_t i = 0; i < game_.WildMul.size(); ++i) {
      if (game_.WildMul[i] < 0) {
        Add(kGameConfFile, Indexed("wildMul", i),
            "negative multiplier " + std::to_string(game_.WildMul[i]));
      }
      max_mul = std::max(max_mul, game_.WildMul[i]);
    }
    constexpr int64_t kMaxWays = 1'000'000;
    int64_t bound = 0;
    bool wraps = __builtin_mul_overflow(max_pay, kMaxWays, &bound);
    for (size_t column = 0; column < kColumns && !wraps; ++column) {
      wraps = __builtin_mul_overflow(bound, max_mul, &bound);
    }
    if (wraps) {
      Add(kGameConfFile, "wildMul",
          "largest multiplier " + std::to_string(max_mul) +
              " with largest pay " + std::to_string(max_pay) +
              " can overflow a win (pay x 10^6 ways x multiplier^6 must stay "
              "below 2^63)");
    }
  }

  // The scatter counts whose free games can be played: minScatter up to the
  // reachable maximum, and 0 when bought triggers can end below minScatter.
  std::vector<int64_t> TriggerCounts() const {
    std::vector<int64_t> counts;
    if (BoughtBelowMinScatter()) counts.push_back(0);
    const int64_t max = MaxScatters(reels_);
    for (int64_t c = std::max<int64_t>(game_.MinScatter, 1); c <= max; ++c) {
      counts.push_back(c);
    }
    return counts;
  }

  void CheckScatterTables(const std::vector<int64_t>& counts) {
    for (auto [name, table] : {std::pair{"scatterSticky", &game_.ScatterSticky},
                               std::pair{"scatterRain", &game_.ScatterRain}}) {
      std::vector<int64_t> missing = MissingCounts(*table, counts);
      if (!missing.empty()) {
        Add(kGameConfFile, name,
            "no entry for scatter count " + JoinCounts(missing));
      }
    }
  }

  // True when the bought-bonus configuration's weights can ask for fewer
  // scatters than minScatter.
  bool BoughtBelowMinScatter() const {
    return reels_.size() > kBuyConfig &&
           BelowMinScatter(reels_[kBuyConfig]->BuyFreeSpinScatterWeight);
  }
  bool BelowMinScatter(const std::vector<int64_t>& weights) const {
    const int64_t first = FirstPositive(weights);
    return first >= 0 && kBoughtBase + first < game_.MinScatter;
  }

  void CheckReelConfig(const char* file, size_t index, const ReelConfig& rc,
                       const std::vector<int64_t>& trigger_counts) {
    for (const ReelSetRef& ref : kReelSets) {
      std::vector<int64_t> spawn_counts;
      if (ref.role == Role::kSticky) {
        // Count 0 only reaches the configuration that plays bought bonuses.
        spawn_counts = trigger_counts;
        if (index != kBuyConfig && !spawn_counts.empty() &&
            spawn_counts.front() == 0) {
          spawn_counts.erase(spawn_counts.begin());
        }
      }
      CheckReelSet(file, ref, rc.*ref.member, spawn_counts);
    }
    std::string weights = WeightProblem(rc.BuyFreeSpinScatterWeight);
    if (!weights.empty()) Add(file, "buyFreeSpinScatterWeight", weights);
  }

  static bool IsEmpty(const ReelInfo& s) {
    return s.Reel.empty() && s.ReelWeight.empty() && s.RowWeight.empty() &&
           s.Wild.empty() && s.WildWeight.empty() && s.StickyWildHit.empty() &&
           s.StickyWildHitWeight.empty() && s.RainingWildHit.empty() &&
           s.RainingWildWeight.empty();
  }

  void CheckReelSet(const char* file, const ReelSetRef& ref, const ReelInfo& s,
                    const std::vector<int64_t>& spawn_counts) {
    if (IsEmpty(s)) {
      Add(file, ref.name, "missing");
      return;
    }
    const std::string set = ref.name;
    CheckStrips(file, set, s);
    CheckRows(file, set, s);
    CheckWilds(file, set, ref.role, s);
    CheckRaining(file, set, ref.role == Role::kRain, s);
    CheckSpawn(file, set, s, spawn_counts);
  }

  void CheckStrips(const char* file, const std::string& set,
                   const ReelInfo& s) {
    if (s.Reel.size() != kColumns) {
      Add(file, set + ".reel",
          std::to_string(s.Reel.size()) + " strips, want 6");
    }
    for (size_t i = 0; i < s.Reel.size(); ++i) {
      if (s.Reel[i].empty())
        Add(file, Indexed(set + ".reel", i), "empty strip");
    }
    if (s.ReelWeight.size() != s.Reel.size()) {
      Add(file, set + ".reelWeight",
          std::to_string(s.ReelWeight.size()) + " columns, reel has " +
              std::to_string(s.Reel.size()));
    }
    for (size_t i = 0; i < s.ReelWeight.size(); ++i) {
      std::string problem = WeightProblem(s.ReelWeight[i]);
      if (!problem.empty()) Add(file, Indexed(set + ".reelWeight", i), problem);
    }
  }

  void CheckRows(const char* file, const std::string& set, const ReelInfo& s) {
    std::string problem = WeightProblem(s.RowWeight);
    if (!problem.empty()) Add(file, set + ".rowWeight", problem);
    if (s.RowWeight.size() > kMaxRowWeights) {
      Add(file, set + ".rowWeight",
          std::to_string(s.RowWeight.size()) + " entries, at most 9 (10 rows)");
    }
  }

  // True when the marker 13 can reach a grid drawn from `s`.
  static bool CanMarkWild(Role role, const ReelInfo& s) {
    for (const auto& strip : s.Reel) {
      if (std::find(strip.begin(), strip.end(), kWildMarker) != strip.end())
        return true;
    }
    if (role == Role::kSticky) {
      for (const auto& [count, probabilities] : s.StickyWildHit) {
        for (double p : probabilities) {
          if (p > 0) return true;
        }
      }
    }
    if (role == Role::kRain) {
      for (int64_t n : s.RainingWildHit) {
        if (n > 0) return true;
      }
    }
    return false;
  }

  void CheckWilds(const char* file, const std::string& set, Role role,
                  const ReelInfo& s) {
    if (s.Wild.size() != s.WildWeight.size()) {
      Add(file, set + ".wild",
          std::to_string(s.Wild.size()) + " codes but wildWeight has " +
              std::to_string(s.WildWeight.size()));
    }
    for (size_t i = 0; i < s.Wild.size(); ++i) {
      if (s.Wild[i] < kFirstWild || s.Wild[i] > kLastWild) {
        Add(file, Indexed(set + ".wild", i),
            "code " + std::to_string(s.Wild[i]) + " is not a wild (13 to 15)");
      }
    }
    if (CanMarkWild(role, s)) {
      std::string problem = WeightProblem(s.WildWeight);
      if (!problem.empty()) Add(file, set + ".wildWeight", problem);
    }
    if (game_.WildMul.size() < s.Wild.size()) {
      Add(kGameConfFile, "wildMul",
          std::to_string(game_.WildMul.size()) + " entries, " + file + " " +
              set + ".wild has " + std::to_string(s.Wild.size()));
    }
  }

  void CheckRaining(const char* file, const std::string& set, bool required,
                    const ReelInfo& s) {
    if (!required && s.RainingWildHit.empty() && s.RainingWildWeight.empty())
      return;
    if (s.RainingWildHit.size() != s.RainingWildWeight.size()) {
      Add(file, set + ".rainingWild",
          std::to_string(s.RainingWildHit.size()) +
              " counts but rainingWildWeight has " +
              std::to_string(s.RainingWildWeight.size()));
    }
    std::string problem = WeightProblem(s.RainingWildWeight);
    if (!problem.empty()) Add(file, set + ".rainingWildWeight", problem);
    const int64_t first_rows = FirstPositive(s.RowWeight);
    if (first_rows < 0) return;  // rowWeight is reported already
    const int64_t inner_cells = 4 * (2 + first_rows);
    for (size_t i = 0; i < s.RainingWildHit.size(); ++i) {
      int64_t n = s.RainingWildHit[i];
      if (n < 0 || n > inner_cells) {
        Add(file, Indexed(set + ".rainingWild", i),
            std::to_string(n) + " wilds, want 0 to " +
                std::to_string(inner_cells) +
                " (inner cells of the smallest grid)");
      }
    }
  }

  void CheckSpawn(const char* file, const std::string& set, const ReelInfo& s,
                  const std::vector<int64_t>& required_counts) {
    std::vector<int64_t> keys;
    for (const auto& [k, v] : s.StickyWildHit) keys.push_back(k);
    for (const auto& [k, v] : s.StickyWildHitWeight) {
      if (!s.StickyWildHit.contains(k)) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    for (int64_t k : keys) {
      const std::string field =
          set + ".wildSpawnHit[" + std::to_string(k) + "]";
      auto hit = s.StickyWildHit.find(k);
      auto weight = s.StickyWildHitWeight.find(k);
      if (hit == s.StickyWildHit.end() ||
          weight == s.StickyWildHitWeight.end()) {
        Add(file, field,
            "present in only one of wildSpawnHit and wildSpawnHitWeight");
        continue;
      }
      if (hit->second.size() != weight->second.size()) {
        Add(file, field,
            std::to_string(hit->second.size()) + " probabilities but " +
                std::to_string(weight->second.size()) + " weights");
      }
      std::string problem = WeightProblem(weight->second);
      if (!problem.empty()) {
        Add(file, set + ".wildSpawnHitWeight[" + std::to_string(k) + "]",
            problem);
      }
    }
    std::vector<int64_t> missing =
        MissingCounts(s.StickyWildHit, required_counts);
    for (int64_t c : MissingCounts(s.StickyWildHitWeight, required_counts)) {
      if (std::find(missing.begin(), missing.end(), c) == missing.end())
        missing.push_back(c);
    }
    std::sort(missing.begin(), missing.end());
    if (!missing.empty()) {
      Add(file, set + ".wildSpawnHit",
          "no entry for scatter count " + JoinCounts(missing));
    }
  }

  const GameConfig& game_;
  const OddConfig& odd_;
  const std::vector<std::shared_ptr<ReelConfig>>& reels_;
  std::vector<std::string> problems_;
};

}  // namespace

int64_t SumWeights(const std::vector<int64_t>& weights) {
  uint64_t sum = 0;
  for (int64_t w : weights) sum += static_cast<uint64_t>(w);
  return static_cast<int64_t>(sum);
}

int64_t MaxScatters(const std::vector<std::shared_ptr<ReelConfig>>& reels) {
  size_t columns = kColumns;
  for (const auto& rc : reels)
    columns = std::max(columns, rc->Normal.Reel.size());
  int64_t total = 0;
  for (size_t c = 0; c < columns; ++c) {
    int64_t best = 1;  // a bought trigger can add one scatter to any column
    for (const auto& rc : reels) {
      const int64_t last_rows = LastPositive(rc->Normal.RowWeight);
      if (last_rows < 0) continue;
      best = std::max(best, MaxScattersInColumn(rc->Normal, c, 2 + last_rows));
    }
    total += best;
  }
  return total;
}

std::vector<std::string> CheckInvariants(
    const GameConfig& game, const OddConfig& odd,
    const std::vector<std::shared_ptr<ReelConfig>>& reels) {
  return Checker(game, odd, reels).Run();
}

std::vector<std::string> CheckWarnings(
    const GameConfig& game, const OddConfig& odd,
    const std::vector<std::shared_ptr<ReelConfig>>& reels) {
  return Checker(game, odd, reels).Warnings();
}

}  // namespace config
