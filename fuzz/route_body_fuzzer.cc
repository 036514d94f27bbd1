// One route's request body through the server's router, middleware and the
// real operation, for a logged-in player whose session is put into one of
// three stages first (chosen by the input's first byte; the second byte picks
// the free-spin mode and whether the game type and token are sent right). The
// route is chosen at build time by ROUTE_PATH.
//
// Faults caught: a failure escaping an operation (the alert hook aborts), any
// status but 200, and money that breaks (SeededPlayer::CheckMoney).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/seeded_player.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/route/setup.h"

namespace {

route::Router* router = nullptr;
fuzz::SeededPlayer* player = nullptr;

[[noreturn]] void FailureEscaped(std::string_view, std::string_view message,
                                 int64_t) {
  std::fprintf(stderr, "operation failed: %.*s\n",
               static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogger();
  if (const utils::Status s =
          config::InitFromDir(fuzz::SourcePath("config/mosvek"));
      !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    std::abort();
  }
  if (!config::EngineReady()) std::abort();
  slots::random::InitRandom(slots::random::kStartupKeys);
  route::RouterOptions options;
  options.access_log = std::fopen("/dev/null", "w");
  options.recovery_log = stderr;
  options.alert = [](std::string_view service, std::string_view message,
                     int64_t level) {
    FailureEscaped(service, message, level);
  };
  router =
      new route::Router(route::SetupRouter(route::DefaultRoutes(), options));
  player = new fuzz::SeededPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t stage = data[0], flags = data[1];
  player->Reset(static_cast<fuzz::Stage>(stage % fuzz::kStages),
                1 + (flags & 1));
  route::Request req;
  req.method = "POST";
  req.path = req.target = ROUTE_PATH;
  req.header.Add("uid", player->header().Get("uid"));
  if (!(flags & 2)) req.header.Add("gt", "MOSVEK");
  req.header.Add("token", flags & 4 ? std::string("not-the-token")
                                    : player->header().Get("token"));
  req.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  req.remote = "127.0.0.1:1";
  route::Response res = router->Serve(req);
  if (res.status != 200) std::abort();
  player->CheckMoney();
  return 0;
}
