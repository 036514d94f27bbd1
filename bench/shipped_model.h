// Loads the repository's shipped maths model and the start-up random streams
// once per benchmark process, wherever the binary is run from.
#ifndef MOSVEK_BENCH_SHIPPED_MODEL_H_
#define MOSVEK_BENCH_SHIPPED_MODEL_H_

#include <string>

#include <cstdio>

#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"

namespace bench {

// True when the model loaded and the engine can play it.
inline bool LoadShippedModel() {
  static const bool loaded = [] {
    const std::string here = __FILE__;
    const utils::Status loaded = config::InitFromDir(
        here.substr(0, here.rfind("bench/")) + "config/mosvek");
    if (!loaded.ok()) std::fprintf(stderr, "%s\n", loaded.message().c_str());
    slots::random::InitRandom(slots::random::kStartupKeys);
    return config::EngineReady();
  }();
  return loaded;
}

}  // namespace bench

#endif  // MOSVEK_BENCH_SHIPPED_MODEL_H_
