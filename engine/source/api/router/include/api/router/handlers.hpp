#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include <httpsrv/handler.hpp>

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
// Whole seconds since the Unix epoch.
using EpochClock = std::function<std::int64_t()>;

// The system clock.
std::int64_t systemEpochSeconds();

// POST "/_internal/router/route/post": the route name must be a resource name
// and is created under its full form.
httpsrv::Handler routePost(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/route/delete".
httpsrv::Handler routeDelete(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/route/get": the name goes to the router as received.
httpsrv::Handler routeGet(const std::shared_ptr<::router::IRouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& store,
                          EpochClock clock = systemEpochSeconds);
// POST "/_internal/router/route/reload".
httpsrv::Handler routeReload(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/route/patchPriority".
httpsrv::Handler routePatchPriority(const std::shared_ptr<::router::IRouterAPI>& router);
// POST "/_internal/router/table/get".
httpsrv::Handler tableGet(const std::shared_ptr<::router::IRouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& store,
                          EpochClock clock = systemEpochSeconds);
} // namespace api::router::handlers
