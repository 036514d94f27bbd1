// Memory a player's session costs once it holds its ten latest rounds (the
// memory store keeps them in the session), and once it also keeps 32 replies
// under idempotency keys: 20,000 players each play on the shipped model
// through the spin operation, then the resident memory and heap in use they
// added are read, per player.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/memory_probe.h"
#include "lib/game/logic/registry.h"
#include "lib/utils/memory.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/operations/operations.h"

namespace {

constexpr int kPlayers = 20000;

// Plays `spins` spins for each of `players` new players (uids from `first`),
// with a key per spin when `keyed`; a won series gets its mode chosen.
void Play(int first, int players, int spins, bool keyed) {
  for (int p = 0; p < players; ++p) {
    const std::string uid = std::to_string(first + p);
    {
      std::shared_ptr<logic::Slot> slot = logic::GetSlot("MOSVEK", uid);
      std::lock_guard<logic::Slot> lock(*slot);
      slot->Token.Set("tok");
    }
    for (int s = 0; s < spins; ++s) {
      utils::Header h;
      h.Add("uid", uid);
      h.Add("gt", "MOSVEK");
      h.Add("token", "tok");
      if (keyed) h.Add("Idempotency-Key", "k" + std::to_string(s));
      slot::SpinReq req;
      req.set_bet(1);
      if (mosvek::Spin(h, req).err() == "server.series") {
        slot::PlayerSelectReq pick;
        pick.set_select(1);
        mosvek::PlayerSelect(h, pick);
      }
    }
  }
}

void BM_SessionWithRounds(benchmark::State& state) {
  static int next = 1000000;
  const int spins = static_cast<int>(state.range(0));
  const bool keyed = state.range(1) != 0;
  for (auto _ : state) {
    utils::ReleaseFreeMemory();
    const double rss0 = bench::ResidentBytes();
    const double heap0 = bench::HeapBytes();
    Play(next, kPlayers, spins, keyed);
    next += kPlayers;
    utils::ReleaseFreeMemory();
    state.counters["rss_per_player"] =
        (bench::ResidentBytes() - rss0) / kPlayers;
    state.counters["heap_per_player"] = (bench::HeapBytes() - heap0) / kPlayers;
  }
}
// No spin (an idle session), 10 spins (ten rounds kept), 40 spins with a
// key each (ten rounds and 32 kept replies).
BENCHMARK(BM_SessionWithRounds)
    ->Args({0, 0})
    ->Args({10, 0})
    ->Args({40, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!config::InitFromDir(MOSVEK_SOURCE_DIR "/config/mosvek").ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
