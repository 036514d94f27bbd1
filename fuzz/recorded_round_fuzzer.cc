// A recorded round as mosvek-replay reads it from a file or the archive: the
// bytes of a slot.SpinLogData, its start state and draws included, played
// again on the shipped maths. Whatever the record holds, the replay ends with
// a verdict: no crash, no read outside a list, no draw outside its range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/operations/rounds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogger();
  if (const utils::Status s =
          config::InitFromDir(fuzz::SourcePath("config/mosvek"));
      !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    std::abort();
  }
  if (!config::EngineReady()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  slot::SpinLogData round;
  if (!round.ParseFromArray(data, static_cast<int>(size))) return 0;
  const mosvek::ReplayResult r = mosvek::ReplayRound(round);
  if (!r.reproduced && r.problem.empty()) std::abort();  // a verdict, always
  return 0;
}
