#include "src/MOSVEK/config/game_config.h"

#include "src/MOSVEK/config/digest.h"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "src/MOSVEK/config/config_reader.h"
#include "src/MOSVEK/config/invariants.h"

namespace config {

GameConfig GameConfigs;
OddConfig OddConfigs;
std::vector<std::shared_ptr<ReelConfig>> ReelConfigs;

namespace {

std::vector<std::string>& Problems() {
  static std::vector<std::string> problems;
  return problems;
}

std::vector<std::string>& Warnings() {
  static std::vector<std::string> warnings;
  return warnings;
}

}  // namespace

std::vector<int64_t> ReelInfo::Randmon(size_t i, int64_t row, int64_t j) const {
  std::vector<int64_t> window;
  if (i >= Reel.size() || Reel[i].empty() || row <= 0) return window;
  const std::vector<int64_t>& strip = Reel[i];
  int64_t n = static_cast<int64_t>(strip.size());
  // Reduced first, so a stop of any size (or sign) wraps without overflow.
  int64_t start = ((j % n) + n) % n;
  window.reserve(static_cast<size_t>(row));
  for (int64_t m = 0; m < row; ++m) {
    window.push_back(strip[static_cast<size_t>((start + m % n) % n)]);
  }
  return window;
}

const ReelInfo& ReelConfig::GetFreeReelInfo(int64_t freeSpinMode) const {
  return freeSpinMode == kStickyMode ? FreeSticky : FreeRain;
}

namespace {

// Running sums of `weights`, or an empty list when one is negative, the sum
// overflows or it is 0.
std::vector<int64_t> RunningSums(const std::vector<int64_t>& weights) {
  std::vector<int64_t> sums;
  sums.reserve(weights.size());
  int64_t sum = 0;
  for (int64_t w : weights) {
    if (w < 0 || __builtin_add_overflow(sum, w, &sum)) return {};
    sums.push_back(sum);
  }
  if (sum <= 0) return {};
  return sums;
}

// The one weight every entry of `weights` has; 0 when they differ. Asked
// only of lists that have running sums (no negative weight, a sum above 0
// that does not overflow).
int64_t EqualWeight(const std::vector<int64_t>& weights) {
  for (int64_t w : weights) {
    if (w != weights[0]) return 0;
  }
  return weights[0];
}

}  // namespace

void updateReelWeight(ReelInfo& reel) {
  reel.AllWeight.clear();
  reel.AllWeight.reserve(reel.ReelWeight.size());
  reel.ReelCumWeight.clear();
  reel.ReelCumWeight.reserve(reel.ReelWeight.size());
  reel.ReelEqualWeight.clear();
  reel.ReelEqualWeight.reserve(reel.ReelWeight.size());
  for (const auto& weights : reel.ReelWeight) {
    reel.AllWeight.push_back(SumWeights(weights));
    reel.ReelCumWeight.push_back(RunningSums(weights));
    reel.ReelEqualWeight.push_back(
        reel.ReelCumWeight.back().empty() ? 0 : EqualWeight(weights));
  }
  reel.ReelMarkersBefore.clear();
  reel.ReelMarkersBefore.reserve(reel.Reel.size());
  for (const auto& strip : reel.Reel) {
    std::vector<int32_t>& before = reel.ReelMarkersBefore.emplace_back();
    before.reserve(strip.size() + 1);
    before.push_back(0);
    for (int64_t code : strip) {
      before.push_back(before.back() + (code == kWildMarker ? 1 : 0));
    }
  }
  reel.WildWeightTotal = SumWeights(reel.WildWeight);
  reel.RowWeightTotal = SumWeights(reel.RowWeight);
  reel.RowCumWeight = RunningSums(reel.RowWeight);
  reel.StickyWildHitWeightTotal.clear();
  for (const auto& [count, weights] : reel.StickyWildHitWeight) {
    reel.StickyWildHitWeightTotal[count] = SumWeights(weights);
  }
  reel.RainingWildWeightTotal = SumWeights(reel.RainingWildWeight);
}

utils::Status Init() { return InitFromDir(kConfigDir); }

void DeriveTotals(ReelConfig& reels) {
  updateReelWeight(reels.Normal);
  updateReelWeight(reels.FreeSticky);
  updateReelWeight(reels.FreeRain);
  reels.BuyFreeSpinScatterWeightTotal =
      SumWeights(reels.BuyFreeSpinScatterWeight);
}

namespace {

// What the load found in files before their checks: files that did not
// decode, with the error, and keys the decoder did not know.
struct Found {
  std::vector<std::pair<std::string, std::string>> undecoded;
  std::vector<std::string> unknownKeys;
};

// Whether `problem` is about `file` ("<file> <field>: ..." or "<file>: ...").
bool About(const std::string& problem, const std::string& file) {
  return problem.size() > file.size() && problem.starts_with(file) &&
         (problem[file.size()] == ' ' || problem[file.size()] == ':');
}

// How many times records were installed: what was derived from the
// records before is stale once it moves.
std::atomic<uint64_t>& InstalledCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}

utils::Status InstallFound(GameConfig game, OddConfig odds,
                           std::vector<std::shared_ptr<ReelConfig>> reels,
                           const Found& found) {
  GameConfigs = std::move(game);
  OddConfigs = std::move(odds);
  ReelConfigs = std::move(reels);
  for (const auto& r : ReelConfigs) DeriveTotals(*r);
  InstalledCount().fetch_add(1, std::memory_order_release);
  std::vector<std::string> problems =
      CheckInvariants(GameConfigs, OddConfigs, ReelConfigs);
  // A file that did not decode holds whatever was read before the error:
  // its own checks would report values that are in the file (a baseBet
  // after the error). Its decoding error stands for them; that line has
  // been printed already.
  std::vector<std::string> undecoded;
  for (const auto& failed : found.undecoded) {
    const std::string& file = failed.first;
    std::erase_if(problems,
                  [&file](const std::string& p) { return About(p, file); });
    undecoded.push_back(failed.second);  // it names the file's path
  }
  for (const std::string& problem : problems) {
    std::printf("Config error: %s\n", problem.c_str());
  }
  problems.insert(problems.begin(), undecoded.begin(), undecoded.end());
  Problems() = std::move(problems);
  Warnings() = found.unknownKeys;
  for (std::string& w : CheckWarnings(GameConfigs, OddConfigs, ReelConfigs)) {
    Warnings().push_back(std::move(w));
  }
  for (const std::string& warning : Warnings()) {
    std::printf("Config warning: %s\n", warning.c_str());
  }
  std::fflush(stdout);
  if (!Problems().empty()) {
    return utils::Status::InvalidArgument(
        std::to_string(Problems().size()) +
        " problem(s) in the game configuration, the first: " +
        Problems().front());
  }
  return utils::Status::Ok();
}

}  // namespace

// The digest of the files InitFromDir read last ("" when they could not be
// read, or the records were installed from elsewhere).
std::string& LoadedDigestText() {
  static std::string digest;
  return digest;
}

utils::Status Install(GameConfig game, OddConfig odds,
                      std::vector<std::shared_ptr<ReelConfig>> reels) {
  LoadedDigestText().clear();
  return InstallFound(std::move(game), std::move(odds), std::move(reels), {});
}

utils::Status InitFromDir(const std::string& dir) {
  GameConfig game;
  OddConfig odds;
  std::vector<std::shared_ptr<ReelConfig>> reels;
  Found found;
  utils::Status first = utils::Status::Ok();
  auto load = [&](const char* name, auto* target) {
    utils::Status s = LoadConfig(dir, name, target);
    constexpr std::string_view kDecoding = "Error decoding JSON: ";
    if (!s.ok() && s.message().starts_with(kDecoding)) {
      found.undecoded.emplace_back(name, s.message().substr(kDecoding.size()));
    }
    for (std::string& w : UnknownKeysIn(dir, name)) {
      found.unknownKeys.push_back(std::move(w));
    }
    if (first.ok()) first = std::move(s);
  };
  load(kGameConfFile, &game);
  load(kOddConfFile, &odds);
  for (const char* name : kReelConfigFiles) {
    auto set = std::make_shared<ReelConfig>();
    load(name, set.get());
    // Appended even when the file was unreadable: the list always has two.
    reels.push_back(std::move(set));
  }
  utils::Status installed =
      InstallFound(std::move(game), std::move(odds), std::move(reels), found);
  const utils::Expected<std::string> digest = MathsDigest(dir);
  LoadedDigestText() = digest.ok() ? *digest : std::string();
  if (!first.ok()) return first;
  return installed;
}

const std::string& LoadedDigest() { return LoadedDigestText(); }

uint64_t MathsGeneration() {
  return InstalledCount().load(std::memory_order_acquire);
}

std::pair<const ReelConfig*, int64_t> Maths::AxisConfig(int64_t idx) const {
  if (reels.empty()) return {nullptr, 0};
  if (idx < 0 || idx >= static_cast<int64_t>(reels.size())) idx = 0;
  return {reels[static_cast<size_t>(idx)].get(), idx};
}

Maths LoadedMaths() { return Maths{GameConfigs, OddConfigs, ReelConfigs}; }

std::pair<const ReelConfig*, int64_t> GetAxisConfig(int64_t idx) {
  return LoadedMaths().AxisConfig(idx);
}

const std::vector<std::string>& ConfigProblems() { return Problems(); }

const std::vector<std::string>& ConfigWarnings() { return Warnings(); }

}  // namespace config
