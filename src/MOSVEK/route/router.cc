/*
 * Runs a request through the middleware and then its route's handler, all writing to one Response
 * kept in the Context. Serve starts the chain; a layer continues it by calling Next, which ends in
 * Dispatch. Code after that call sees what later layers wrote.
 */
#include "src/MOSVEK/route/router.h"

#include <strings.h>

namespace route {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void Response::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers,
                [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::GetHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

// The index advances before the call, so a nested Next reaches the following layer. With two
// layers, Dispatch runs at 2 and leaves 3, where further calls do nothing.
void Context::Next() {
  const auto& layers = router_.middleware_;
  if (next_ < layers.size()) {
    layers[next_++](*this);
  } else if (next_ == layers.size()) {
    ++next_;
    router_.Dispatch(*this);
  }
}

void Router::Use(Handler middleware) {
  middleware_.push_back(std::move(middleware));
}

void Router::Handle(std::string method, std::string path, Handler handler) {
  // Repeating a method and path replaces the earlier handler.
  routes_[std::move(method)][std::move(path)] = std::move(handler);
}

Response Router::Serve(const Request& request) const {
  Context c(*this, request);
  c.Next();
  // A member is not moved implicitly; plain return would copy it.
  return std::move(c.response_);
}

void Router::Dispatch(Context& c) const {
  auto by_method = routes_.find(c.request().method);
  if (by_method != routes_.end()) {
    auto it = by_method->second.find(c.request().path);
    if (it != by_method->second.end()) {
      it->second(c);
      return;
    }
  }
  Response& res = c.response();
  res.status = 404;
  res.SetHeader("Content-Type", "text/plain");
  res.body = "404 page not found";
}

}  // namespace route
