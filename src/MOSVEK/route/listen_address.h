// Reading a "host:port" listen address.
//
//   route::SplitHostPort("127.0.0.1:8080")  // {"127.0.0.1", "8080"}
//   route::SplitHostPort("[::1]:80")        // {"::1", "80"}
//   route::SplitHostPort(":8080")           // {"", "8080"}: all interfaces
//   route::SplitHostPort("")                // {"", "80"}: all interfaces, HTTP
//   port route::SplitHostPort("127.0.0.1:")      // {"127.0.0.1", "0"}: any
//   free port
//
// Thread-safe: pure functions.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_LISTEN_ADDRESS_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_LISTEN_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/status.h"

namespace route {

struct HostPort {
  std::string host;  // empty: all interfaces
  std::string port;  // number or service name ("http"); "0" any free port
};

// Splits at the last colon; an IPv6 host is written in brackets. An empty
// address means all interfaces on the HTTP port. An invalid-argument status
// for a missing port, stray brackets or a colon in an unbracketed host.
utils::Expected<HostPort> SplitHostPort(std::string_view address);

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_LISTEN_ADDRESS_H_
