// Checks that decide whether a received request header can be served at all,
// so that the server and any proxy in front of it agree on where each request
// ends.
//
//   if (HasObsoleteLineFolding(raw_header_bytes)) ...  // answer 400
//   int refuse = FramingRefusal(parser.get());          // 0, 400 or 501
//
// Thread-safe: pure functions.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_REQUEST_FRAMING_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_REQUEST_FRAMING_H_

#include <string_view>

#include <boost/beast/http/message.hpp>

namespace route {

// True when `header_bytes` (raw bytes of a request's header section as read
// from the wire) continue a field value on the next line: a line break
// followed by a space or tab. Such folding is obsolete, and proxies disagree
// on how to join the lines.
bool HasObsoleteLineFolding(std::string_view header_bytes);

// The status with which a request whose header is `header` must be refused
// before its body is read, or 0 when it may be served:
//   400  HTTP/1.1 without Host, or Host given more than once;
//   501  a Transfer-Encoding other than "chunked" (e.g. "xchunked",
//        "gzip, chunked", "chunked, identity"): this server decodes only the
//        chunked coding, and guessing the body's end would let a request hide
//        inside another;
//   400  Transfer-Encoding on an HTTP/1.0 request, an empty one, or chunked
//        applied twice.
// Transfer-Encoding together with Content-Length is already refused by the
// parser.
int FramingRefusal(const boost::beast::http::request_header<>& header);

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_REQUEST_FRAMING_H_
