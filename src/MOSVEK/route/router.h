// Routes requests through a middleware chain to the handler of their method
// and path.
//
//   route::Router router;
//   router.Use(route::AccessLog(stdout));
//   router.Handle("POST", "/mosvek/slot/spin", [](route::Context& c) { ... });
//   route::Response res = router.Serve(request);
//
// Every request, routed or not, passes the middleware in the order added; a
// request without a route ends in "404 page not found" after the last layer.
// Set up on one thread, then Serve may be called from any number of threads
// at once: the router holds no mutable state after set-up.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_ROUTER_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_ROUTER_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/MOSVEK/route/http_types.h"

namespace route {

class Router;

// One request on its way through the chain. Owned by the Serve call that
// made it; not shared between threads.
class Context {
 public:
  const Request& request() const { return request_; }
  Response& response() { return response_; }

  // Runs the rest of the chain: the next middleware, or after the last one
  // the route's handler (or the 404 answer). A layer that does not call
  // Next ends the request with the response it has built.
  void Next();

 private:
  friend class Router;
  Context(const Router& router, const Request& request)
      : router_(router), request_(request) {}

  const Router& router_;
  const Request& request_;
  Response response_;
  size_t next_ = 0;
};

using Handler = std::function<void(Context&)>;

class Router {
 public:
  // Appends a layer to the chain. REQUIRES: set-up time.
  void Use(Handler middleware);
  // Routes `method` `path` (exact match) to `handler`. REQUIRES: set-up time.
  void Handle(std::string method, std::string path, Handler handler);

  Response Serve(const Request& request) const;

 private:
  friend class Context;
  void Dispatch(Context& c) const;

  std::vector<Handler> middleware_;
  // method -> path -> handler
  std::map<std::string, std::map<std::string, Handler, std::less<>>,
           std::less<>>
      routes_;
};

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_ROUTER_H_
