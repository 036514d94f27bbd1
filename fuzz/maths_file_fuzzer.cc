// One of the game's maths files (named at build time by MATHS_FILE) decoded
// from any text, beside the shipped other three, and installed through the
// loader's checks, as a load from disk does after reading the files (the
// shipped files are read once, so an input costs its own decoding, not the
// reading of the other three). A configuration that passes the checks must
// then play: base spins, a bought bonus, the mode choice and the free series,
// without fault and without breaking the player's money. The engine core is
// also driven directly on it: its model (or a refusal), base spins, a bought
// trigger and its series, free spins of both modes, each image and the
// series' document written out as a reply and a session would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/seeded_player.h"
#include "lib/slots/random/rand_item.h"
#include "lib/slots/random/random.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/config/config_reader.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/core.h"
#include "src/MOSVEK/engine/wire.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/operations.h"

namespace {

config::GameConfig shipped_game;
config::OddConfig shipped_odds;
// Shared by every install: deriving the totals again rewrites the same values.
std::vector<std::shared_ptr<config::ReelConfig>> shipped_reels;
fuzz::SeededPlayer* player = nullptr;
// Spins after the purchase and the mode choice: enough for the fuzzed figures
// to reach the free spins and the base game again, few enough that the
// fuzzer tries many files a second.
constexpr int kSpins = 8;

// Decodes `text` in place of MATHS_FILE, as the loader would have read it,
// and installs it with the shipped other three.
void InstallFuzzed(std::string_view text) {
  config::GameConfig game = shipped_game;
  config::OddConfig odds = shipped_odds;
  std::vector<std::shared_ptr<config::ReelConfig>> reels = shipped_reels;
  const char* name = MATHS_FILE;
  // A failed decode keeps what it read, as a failed load does.
  if (std::strcmp(name, config::kGameConfFile) == 0) {
    game = {};
    static_cast<void>(config::DecodeGameConfig(text, &game));
  } else if (std::strcmp(name, config::kOddConfFile) == 0) {
    odds = {};
    static_cast<void>(config::DecodeOddConfig(text, &odds));
  } else {
    size_t i = std::strcmp(name, config::kReelConfigFiles[0]) == 0 ? 0 : 1;
    reels[i] = std::make_shared<config::ReelConfig>();
    static_cast<void>(config::DecodeReelConfig(text, reels[i].get()));
  }
  // Broken files are the point: the engine must refuse them, not crash.
  static_cast<void>(
      config::Install(std::move(game), std::move(odds), std::move(reels)));
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine core: %s\n", what.c_str());
  std::abort();
}

// The core's draws, every stream from one generator seeded by the input.
// A draw the core should never ask for (an empty range) is a fault.
class CoreDraws {
 public:
  explicit CoreDraws(uint64_t seed) : gen_(seed) {}
  int64_t Intn(int64_t n, std::string_view key) {
    if (n < 1) Fail("draw below 1 for " + std::string(key));
    return static_cast<int64_t>(gen_.Below(static_cast<uint64_t>(n)));
  }
  double Float64(std::string_view) { return gen_.Unit(); }
  int64_t ProIntn(int64_t n) { return Intn(n, "helper stream"); }
  uint64_t OrderDraw(uint64_t n) {
    if (n < 1) Fail("order draw below 1");
    return gen_.Below(n);
  }

 private:
  slots::random::Xoshiro256 gen_;
};

// Spins of the core from `series`: each image written as the reply shows
// it, every win listing the cells of its ways, and the series' document.
class CoreDrive {
 public:
  CoreDrive(const engine::Model& model, uint64_t seed)
      : model_(model), draws_(seed) {}

  // Plays up to `n` spins of `kind` while `more` holds, stopping at one that
  // is refused (which leaves the series as it was).
  template <class More>
  void Play(int64_t kind, int n, More more) {
    for (int i = 0; i < n && more(); ++i) {
      const bool wasFree = series.spinsLeft > 0;
      const utils::Expected<engine::Result> r =
          engine::PlaySpin(model_, {kind, kBet, 1.0}, series, draws_, image_);
      if (!r.ok()) return;
      if (r->reels == nullptr || !(r->win >= 0) || !(image_.win >= 0)) {
        Fail("spin of kind " + std::to_string(kind) + " paid " +
             std::to_string(r->win));
      }
      Write(*r, wasFree);
    }
  }

  engine::Series series;

 private:
  static constexpr double kBet = 2;

  void Write(const engine::Result& r, bool wasFree) {
    const json::ImagePtr shown =
        engine::WireImage(model_.maths(), *r.reels, image_);
    const size_t wins = image_.evaluated ? image_.winCount : 0;
    if (shown->WinCombo.size() != wins) Fail("wins written apart");
    const engine::Grid& g = image_.grid;
    for (size_t i = 0; i < wins; ++i) {
      const json::List<json::CardPos>& cells = shown->WinCombo[i].WinPos;
      if (cells.size() < image_.wins[i].columns) {
        Fail("win " + std::to_string(i) + " lists too few cells");
      }
      for (const json::CardPos& c : cells) {
        if (c.X >= g.columns || c.Y >= g.rows[static_cast<size_t>(c.X)]) {
          Fail("win " + std::to_string(i) + " lists a cell off the grid");
        }
      }
    }
    engine::KeepTriggers(r, wasFree, shown, triggers_);
    json::Images images;
    images.Si.push_back(shown);
    if (!json::MarshalJSON(images, &text_) ||
        !json::MarshalJSON(engine::WireDocument(series, triggers_), &text_)) {
      Fail("image or document not written");
    }
  }

  const engine::Model& model_;
  CoreDraws draws_;
  engine::Image image_;
  json::List<json::ImagePtr> triggers_;
  std::string text_;
};

// The core on the installed maths, with draws seeded by the input.
void DriveCore(uint64_t seed) {
  const utils::Expected<engine::Model> model =
      engine::Model::Of(config::LoadedMaths());
  if (!model.ok()) return;  // maths the core cannot hold: refused
  constexpr int kFew = 4;
  auto always = [] { return true; };
  CoreDrive drive(*model, seed);
  engine::Series& s = drive.series;
  drive.Play(config::kBaseSpin, kFew, always);
  // A bought trigger, then its series in one mode per won series.
  drive.Play(config::kBoughtTrigger, 1, always);
  const int64_t mode =
      seed % 2 == 0 ? config::kStickyMode : config::kRainingMode;
  for (int round = 0; round < 2 && s.stage == config::kModeAwaited; ++round) {
    if (!engine::ChooseMode(*model, mode, s).ok()) Fail("mode refused");
    drive.Play(config::kBoughtFree, kFew, [&] { return s.spinsLeft > 0; });
  }
  // Free spins of both modes, as from a base game trigger of four scatters.
  for (const int64_t m : {config::kStickyMode, config::kRainingMode}) {
    s = engine::Series{};
    s.mode = m;
    s.spinsLeft = kFew;
    s.stage = config::kModeChosen;
    s.scatters = 4;
    drive.Play(config::kFreeSpin, kFew, [&] { return s.spinsLeft > 0; });
  }
}

uint64_t Seed(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogger();
  if (!config::InitFromDir(fuzz::SourcePath("config/mosvek")).ok()) {
    std::abort();
  }
  shipped_game = config::GameConfigs;
  shipped_odds = config::OddConfigs;
  shipped_reels = config::ReelConfigs;
  slots::random::InitRandom(slots::random::kStartupKeys);
  player = new fuzz::SeededPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallFuzzed(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config::EngineReady()) return 0;
  player->Reset(fuzz::Stage::kFresh);
  slot::SpinReq spin;
  spin.set_bet(2);
  mosvek::Spin(player->header(), spin);
  slot::BuyFreeReq buy;
  buy.set_bet(2);
  mosvek::BuyFree(player->header(), buy);
  slot::PlayerSelectReq select;
  select.set_select(1 + static_cast<int32_t>(size & 1));
  mosvek::PlayerSelect(player->header(), select);
  for (int i = 0; i < kSpins; ++i) mosvek::Spin(player->header(), spin);
  player->CheckMoney();
  DriveCore(Seed(data, size));
  return 0;
}
