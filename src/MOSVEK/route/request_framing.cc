/*
 * Judges whether a request's end can be told without doubt, first from the raw header bytes and
 * then from the parsed fields. The raw scan looks for folded lines, which parsing would hide. The
 * field check settles Host first, then the HTTP version, and splits the Transfer-Encoding lines
 * last. Nothing is stored between calls.
 */
#include "src/MOSVEK/route/request_framing.h"

#include <boost/beast/core/string.hpp>

namespace route {
namespace {

namespace http = boost::beast::http;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// 0 when every Transfer-Encoding line together names "chunked" exactly once
// and nothing else; otherwise the refusal status.
int TransferCodingRefusal(const http::request_header<>& header) {
  int chunked = 0;
  bool unknown = false;
  const auto lines = header.equal_range(http::field::transfer_encoding);
  for (auto line = lines.first; line != lines.second; ++line) {
    std::string_view list(line->value().data(), line->value().size());
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view coding = Trim(list.substr(0, comma));
      // Without a comma the whole rest was one coding, so emptying the list ends the loop.
      list = comma == std::string_view::npos ? std::string_view()
                                             : list.substr(comma + 1);
      if (coding.empty()) continue;  // empty list elements carry nothing
      if (boost::beast::iequals(
              boost::beast::string_view(coding.data(), coding.size()),
              "chunked")) {
        ++chunked;
      } else {
        unknown = true;
      }
    }
  }
  // An unknown coding outweighs a wrong count: "chunked, chunked, gzip" gives 501, while "chunked,
  // chunked" counts two and gives 400.
  if (unknown) return 501;
  return chunked == 1 ? 0 : 400;
}

}  // namespace

bool HasObsoleteLineFolding(std::string_view header_bytes) {
  for (size_t at = header_bytes.find('\n'); at != std::string_view::npos;
       at = header_bytes.find('\n', at + 1)) {
    if (at + 1 < header_bytes.size() &&
        (header_bytes[at + 1] == ' ' || header_bytes[at + 1] == '\t')) {
      return true;
    }
  }
  return false;
}

int FramingRefusal(const http::request_header<>& header) {
  const auto hosts = header.equal_range(http::field::host);
  const auto host_count = std::distance(hosts.first, hosts.second);
  // Version 11 stands for HTTP/1.1, so an HTTP/1.0 request may omit Host but still may not repeat
  // it.
  if (host_count > 1 || (host_count == 0 && header.version() >= 11)) return 400;
  if (header.find(http::field::transfer_encoding) == header.end()) return 0;
  if (header.version() < 11) return 400;
  return TransferCodingRefusal(header);
}

}  // namespace route
