// The request and response the router works on, independent of the HTTP
// library that carries them.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_HTTP_TYPES_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_HTTP_TYPES_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/header.h"

namespace route {

// One received request. Plain value type, owned by one connection.
struct Request {
  std::string method;    // as received, e.g. "POST"
  std::string path;      // URL path, percent-decoded, without the query
  std::string target;    // request target as received, query included
  utils::Header header;  // every header field in arrival order
  std::string body;
  // Why the body could not be read ("http: request body too large"); empty
  // when `body` holds the whole body.
  std::string body_error;
  std::string remote;  // client address, "ip:port"
};

// The answer under construction. Plain value type.
struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How the request ended for the metrics ("ok" or the reply's error code);
  // never sent. Empty: judged from the status.
  std::string outcome;

  // Replaces every field named `name` (any letter case) by one with `value`.
  void SetHeader(std::string_view name, std::string value);
  // The first value of `name` (any letter case), or empty text.
  std::string GetHeader(std::string_view name) const;
};

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_HTTP_TYPES_H_
