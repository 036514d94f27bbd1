// mosvek-wallet: the reference operator wallet on PostgreSQL (see
// docs/WALLET.md).
//
//   MOSVEK_WALLET_SECRET=... mosvek-wallet --listen 127.0.0.1:8090
//       --postgres "host=127.0.0.1 dbname=wallet" --secret-env
//       MOSVEK_WALLET_SECRET [--path /wallet] [--faults] [--threads 4]
//   mosvek-wallet --postgres CONNINFO --add-player OPERATOR PLAYER TOKEN
//       BALANCE [--currency EUR] [--blocked] [--stake-limit X]
//
// Exit statuses: 0 after SIGINT/SIGTERM or a player added, 1 when the
// database cannot be reached or the address cannot be bound, 2 for a
// rejected command line.
#include <cstdlib>
#include <iostream>

#include "lib/orvo-server-core/core/core_conf/log_config.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/wallet/http_server.h"
#include "src/MOSVEK/wallet/options.h"
#include "src/MOSVEK/wallet/service.h"

int main(int argc, char** argv) {
  wallet_server::Parsed p = wallet_server::ParseOptions(
      argc, argv, [](const char* name) { return std::getenv(name); });
  if (!p.options) {
    (p.exitCode == 0 ? std::cout : std::cerr) << p.message;
    return p.exitCode;
  }
  const wallet_server::Options& o = *p.options;
  wallet_server::Ledger ledger(o.postgres);
  if (utils::Status s = ledger.Connect(); !s.ok()) {
    std::cerr << "mosvek-wallet: " << s.message() << "\n";
    return 1;
  }
  if (o.add_player) {
    if (utils::Status s = ledger.AddPlayer(*o.add_player); !s.ok()) {
      std::cerr << "mosvek-wallet: " << s.message() << "\n";
      return 1;
    }
    std::cout << "player " << o.add_player->op << "/" << o.add_player->player
              << " set\n";
    return 0;
  }
  core_conf::LogConfig log;
  log.Stdout = "stdout";
  log.Level = "info";
  flog::InitLoggerWithConfig(log);
  wallet_server::Faults faults;
  wallet_server::Service service(o.secret, o.path,
                                 o.faults ? &faults : nullptr);
  wallet_server::HttpServer server(service, o.postgres, o.threads);
  if (utils::Status s = server.Listen(o.listen); !s.ok()) {
    FLOG_FAILUREF("listen %s", s.message());
    flog::Flush();
    return 1;
  }
  FLOG_INFOF("mosvek-wallet serving http://%s%s (port %d)%s", o.listen, o.path,
             static_cast<int>(server.port()),
             o.faults ? " with fault injection on /_faults" : "");
  server.Run();
  FLOG_INFO("mosvek-wallet stopped");
  flog::Flush();
  return 0;
}
