// What the reference wallet answers to one HTTP request, apart from the
// transport: the signature check, the call, the faults, the log lines.
//
//   wallet_server::Service service(secret, "/wallet", &faults);
//   wallet_server::Answer a = service.Handle(request, ledger);
//
// Routes: POST <path>/<call> (signed), GET /healthz, and with faults
// enabled POST and DELETE /_faults. A request without a valid X-Signature
// gets HTTP 401 and changes nothing; a body that does not parse gets HTTP
// 400 with a signed {"error":"bad_request: ..."}; a database failure HTTP
// 500. The secret and the tokens never reach a log line.
//
// Thread-safe: Handle may run on any number of threads at once, each with
// its own Ledger.
#ifndef MOSVEK_SRC_MOSVEK_WALLET_SERVICE_H_
#define MOSVEK_SRC_MOSVEK_WALLET_SERVICE_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "src/MOSVEK/wallet/faults.h"
#include "src/MOSVEK/wallet/ledger.h"

namespace wallet_server {

struct Request {
  std::string method;
  std::string target;
  std::string signature;  // the X-Signature header, empty when absent
  std::string body;
  std::string remote;  // "ip:port", for log lines
};

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string signature;               // sent as X-Signature when not empty
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool drop = false;  // close the connection instead of answering
};

class Service {
 public:
  // `faults` may be null: the fault routes are then unknown (404).
  Service(std::string secret, std::string path, Faults* faults);

  Answer Handle(const Request& request, Ledger& ledger) const;

 private:
  Answer Call(wallet::Call call, const Request& request, Ledger& ledger) const;
  Answer Signed(int status, std::string body) const;
  Answer FaultRoute(const Request& request) const;

  const std::string secret_;
  const std::string path_;
  Faults* const faults_;
};

}  // namespace wallet_server

#endif  // MOSVEK_SRC_MOSVEK_WALLET_SERVICE_H_
