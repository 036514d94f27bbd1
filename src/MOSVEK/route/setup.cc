#include "src/MOSVEK/route/setup.h"

#include "src/Auth/controller/auth.h"
#include "src/MOSVEK/controller/slot.h"

namespace route {
namespace {

Handler ProtoRoute(controller::Endpoint endpoint) {
  return [endpoint = std::move(endpoint)](Context& c) {
    const Request& req = c.request();
    Response& res = c.response();
    std::string reply =
        endpoint(req.header, controller::Body{req.body, req.body_error, &res.outcome});
    res.status = 200;
    res.SetHeader("Content-Type", "application/x-protobuf");
    res.body = std::move(reply);
  };
}

}  // namespace

std::vector<Route> DefaultRoutes() {
  return {
      {"/auth/auth", controller::Auth()},
      {"/mosvek/slot/spin", controller::Spin()},
      {"/mosvek/slot/getInfo", controller::GetInfo()},
      {"/mosvek/slot/getFreeInfo", controller::GetFreeInfo()},
      {"/mosvek/slot/playerSelect", controller::PlayerSelect()},
      {"/mosvek/slot/buyFree", controller::BuyFree()},
      {"/mosvek/slot/heart", controller::Heart()},
  };
}

Router SetupRouter(const std::vector<Route>& routes, const RouterOptions& options) {
  Router router;
  if (options.access_writer) {
    router.Use(AccessLog(options.access_writer));
  } else {
    router.Use(AccessLog(options.access_log));
  }
  std::vector<std::string> paths;
  for (const Route& r : routes) paths.push_back(r.path);
  router.Use(Metrics(std::move(paths)));
  router.Use(Recovery(options.recovery_log));
  router.Use(Cors());
  router.Use(ErrorHandler(options.alert));
  for (const Route& r : routes) router.Handle("POST", r.path, ProtoRoute(r.endpoint));
  return router;
}

}  // namespace route
