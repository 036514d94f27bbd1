/*
 * Turns a connection's bytes into a Request in steps that the caller drives. The parser carries
 * the state between calls: its limits are set first, header bytes are then fed until the step is
 * done or refused, and the finished message is copied out last. Refusals are returned as status
 * numbers, so nothing here writes to the connection.
 */
#include "src/MOSVEK/route/request_reader.h"

#include <limits>

#include <boost/beast/http/error.hpp>

#include "src/MOSVEK/route/request_framing.h"

namespace route {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Any http::error value would do here, since all of them share one category object and categories
// are compared by address.
bool IsHttpError(const beast::error_code& ec) {
  return &ec.category() ==
         &http::make_error_code(http::error::bad_target).category();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HeaderStep Refused(size_t used, int status) { return {used, false, status}; }

}  // namespace

void PrepareParser(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

HeaderStep ParseHeader(RequestParser& parser, std::string_view buffered) {
  beast::error_code ec;
  const size_t used = parser.put(
      boost::asio::const_buffer(buffered.data(), buffered.size()), ec);
  // The parser joins folded lines itself, so they are looked for in the raw
  // bytes it took.
  if (HasObsoleteLineFolding(buffered.substr(0, used)))
    return Refused(used, 400);
  if (ec == http::error::need_more) return {used, false, 0};
  if (ec == http::error::header_limit) return Refused(used, 431);
  if (ec) return Refused(used, 400);
  if (int status = FramingRefusal(parser.get()); status != 0)
    return Refused(used, status);
  return {used, true, 0};
}

HeaderStep HeaderAtEndOfStream(RequestParser& parser) {
  if (!parser.got_some()) return {};
  return Refused(0, 400);
}

int BodyRefusal(const beast::error_code& ec) {
  // Socket errors belong to another category and give 0, as do a body cut short and one over the
  // limit.
  if (!ec || !IsHttpError(ec) || ec == http::error::partial_message ||
      ec == http::error::end_of_stream || ec == http::error::body_limit) {
    return 0;
  }
  return 400;  // a malformed chunk: tell the client why the connection ends
}

bool TargetPath(std::string_view target, std::string* out) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.starts_with(scheme)) {
      target.remove_prefix(scheme.size());
      size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/")
                                               : target.substr(slash);
      if (target.front() == '?') target = "/";
    }
  }
  // The query goes before decoding, so "%3F" stays part of the path and a bad escape after '?' is
  // harmless.
  target = target.substr(0, target.find('?'));
  out->clear();
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      *out += target[i];
      continue;
    }
    // Both digits must lie inside the target: "/a%4" has size 4 with '%' at 2, and 2 + 2 >= 4
    // fails it.
    if (i + 2 >= target.size()) return false;
    int hi = HexDigit(target[i + 1]), lo = HexDigit(target[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool ToRequest(RequestParser& parser, std::string_view body_error,
               Request* out) {
  auto& msg = parser.get();
  out->method = std::string(msg.method_string());
  out->target = std::string(msg.target());
  if (!TargetPath(out->target, &out->path)) return false;
  for (const auto& field : msg) {
    out->header.Add(std::string(field.name_string()),
                    std::string(field.value()));
  }
  if (body_error.empty()) {
    out->body = std::move(msg.body());
  } else {
    out->body_error = std::string(body_error);
  }
  return true;
}

}  // namespace route
