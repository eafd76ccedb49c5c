// The geolocation HTTP handlers (one address's records, the loaded databases) for the
// engine's API server.
#pragma once
#include <memory>

#include <httpsrv/handler.hpp>

namespace geo
{
class IManager;
} // namespace geo

namespace api::geo::handlers
{
// The handlers keep the manager only for the length of one request.

// POST "/_internal/geo/db/get": the city and AS records of one address,
// each an empty object when its database has none.
httpsrv::Handler getDb(const std::shared_ptr<::geo::IManager>& manager);
// POST "/_internal/geo/db/list": the loaded databases.
httpsrv::Handler listDb(const std::shared_ptr<::geo::IManager>& manager);
} // namespace api::geo::handlers
