// One of the game's maths files (named at build time by MATHS_FILE) read from
// any text, beside the shipped other three, through the loader and its
// checks. A configuration that passes the checks must then play: base
// spins, a bought bonus, the mode choice and the free series, without fault
// and without breaking the player's money.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/seeded_player.h"
#include "lib/slots/random/random.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/method/mosvek/operations.h"

namespace {

namespace fs = std::filesystem;

fs::path dir;
fuzz::SeededPlayer* player = nullptr;
constexpr int kSpins = 40;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogger();
  char pattern[] = "/tmp/mosvek-maths-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  dir = pattern;
  for (const char* name :
       {config::kGameConfFile, config::kOddConfFile,
        config::kReelConfigFiles[0], config::kReelConfigFiles[1]}) {
    fs::copy_file(fuzz::SourcePath("config/mosvek/") + name, dir / name);
  }
  slots::random::InitRandom(slots::random::kStartupKeys);
  player = new fuzz::SeededPlayer();
  std::atexit([] { fs::remove_all(dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(dir / MATHS_FILE, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  // Broken files are the point: the engine must refuse them, not crash.
  static_cast<void>(config::InitFromDir(dir.string()));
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
