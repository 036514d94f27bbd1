// Bytes from a client through the server's request reading, step by step as
// a connection takes them: the header with its limit and checks, the body
// with the body limit, then the request handed to the router. The input's
// first byte splits the rest into two reads, as a network would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "src/MOSVEK/route/request_reader.h"

namespace {

namespace http = boost::beast::http;

constexpr uint64_t kMaxBody = 1024;

// One request read from `bytes` arriving in two reads, the first ending at
// `split`, then the client's close.
void ReadOne(std::string_view bytes, size_t split) {
  route::RequestParser parser;
  route::PrepareParser(parser);
  std::string buffered;
  size_t fed = 0;
  route::HeaderStep step;
  for (size_t end : {split, bytes.size()}) {
    buffered.append(bytes.substr(fed, end - fed));
    fed = end;
    step = route::ParseHeader(parser, buffered);
    buffered.erase(0, step.used);
    if (step.refusal != 0) {
      if (step.refusal != 400 && step.refusal != 431 && step.refusal != 501)
        std::abort();
      return;
    }
    if (step.done) break;
  }
  if (!step.done) {
    step = route::HeaderAtEndOfStream(parser);
    if (step.refusal != 0 && step.refusal != 400) std::abort();
    return;
  }
  std::string_view body_error;
  if (!parser.is_done()) {
    auto length = parser.content_length();
    if (length && *length > kMaxBody) {
      body_error = "http: request body too large";
    } else {
      parser.body_limit(kMaxBody);
      parser.eager(true);
      buffered.append(bytes.substr(fed));
      boost::beast::error_code ec;
      parser.put(boost::asio::const_buffer(buffered.data(), buffered.size()),
                 ec);
      if (ec == http::error::need_more) parser.put_eof(ec);
      if (ec == http::error::body_limit) {
        body_error = "http: request body too large";
      } else if (ec) {
        const int status = route::BodyRefusal(ec);
        if (status != 0 && status != 400) std::abort();
        return;
      }
    }
  }
  route::Request req;
  if (!route::ToRequest(parser, body_error, &req)) return;
  if (body_error.empty() && req.body.size() > kMaxBody) std::abort();
  if (req.path.empty() && !req.target.empty() && req.target[0] == '/')
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ReadOne(bytes, data[0] * bytes.size() / 255);
  return 0;
}
