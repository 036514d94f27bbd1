// One of the game's maths files (named at build time by MATHS_FILE) decoded
// from any text, beside the shipped other three, and installed through the
// loader's checks, as a load from disk does after reading the files (the
// shipped files are read once, so an input costs its own decoding, not the
// reading of the other three). A configuration that passes the checks must
// then play: base spins, a bought bonus, the mode choice and the free series,
// without fault and without breaking the player's money.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/seeded_player.h"
#include "lib/slots/random/random.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/config/config_reader.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/method/mosvek/operations.h"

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
  return 0;
}
