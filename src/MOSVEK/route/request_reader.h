// The steps of reading one request from a connection's bytes, shared by the
// server's connections and anything that must read requests exactly as they
// do (the request fuzzer).
//
//   RequestParser parser;
//   PrepareParser(parser);
//   HeaderStep step = ParseHeader(parser, buffered_bytes);
//   consume step.used; if (step.refusal) answer it and close;
//   if (step.done) ... read the body with parser.body_limit(max) ...
//   Request req;
//   if (!ToRequest(parser, &req)) answer 400;
//
// Thread-compatible: a parser belongs to one connection.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_REQUEST_READER_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_REQUEST_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "src/MOSVEK/route/http_types.h"

namespace route {

using RequestParser =
    boost::beast::http::request_parser<boost::beast::http::string_body>;

// Largest header section accepted; a longer one is answered 431.
inline constexpr uint32_t kHeaderLimit = 64 * 1024;

// Sets the header limit and lifts the body limit, which is applied once the
// header tells how the body is framed.
void PrepareParser(RequestParser& parser);

struct HeaderStep {
  size_t used = 0;    // bytes taken from the front of the input
  bool done = false;  // the header is complete and may be served
  int refusal = 0;    // when not 0: answer this status and close
};

// Feeds `buffered` (bytes not yet taken) to `parser`, which is still reading
// its header. Refuses 431 for an over-long header, 400 for one that cannot be
// parsed or folds a line, and what FramingRefusal says for the rest. Neither
// done nor refused: more bytes are needed.
HeaderStep ParseHeader(RequestParser& parser, std::string_view buffered);

// The header step once the client has closed its side: refused 400 when part
// of a header had arrived, else not even started (all fields zero).
HeaderStep HeaderAtEndOfStream(RequestParser& parser);

// The status with which a failure to read a body is answered, or 0 when the
// connection just closes (the client went away or stalled). A body over the
// limit is not a refusal: it takes the router's read-error path.
int BodyRefusal(const boost::beast::error_code& ec);

// The URL path of a request target, percent-decoded and without the query.
// An absolute target ("http://host/p") yields its path. False on a malformed
// escape.
bool TargetPath(std::string_view target, std::string* out);

// Moves the parsed request into `out` (method, target, path, header fields in
// arrival order, and the body unless `body_error` is given, which is then
// stored instead). False, with `out` partly filled, when the target's path
// cannot be decoded.
bool ToRequest(RequestParser& parser, std::string_view body_error,
               Request* out);

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_REQUEST_READER_H_
