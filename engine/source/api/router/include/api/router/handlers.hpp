// The router's HTTP handlers (routes and table) for the engine's API server.
#pragma once
#include <memory>

#include <httpsrv/handler.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace router
{
class IRouterAPI;
} // namespace router
namespace cm::store
{
class ICMStore;
} // namespace cm::store

namespace api::router::handlers
{
// POST "/_internal/router/route/post": the route name must be a resource name
// and is created under its full form.
httpsrv::Handler routePost(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/route/delete".
httpsrv::Handler routeDelete(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/route/get": the name goes to the router as received.
httpsrv::Handler routeGet(const std::shared_ptr<::router::IRouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& store,
                          portald::common::SystemClock clock = portald::common::systemNow);
// POST "/_internal/router/route/reload".
httpsrv::Handler routeReload(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/route/patchPriority".
httpsrv::Handler routePatchPriority(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/table/get".
httpsrv::Handler tableGet(const std::shared_ptr<::router::IRouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& store,
                          portald::common::SystemClock clock = portald::common::systemNow);
} // namespace api::router::handlers
