// The engine's "/status" handler: content spaces, IOC types, geo databases and readiness.
#pragma once
#include <memory>

#include <httpsrv/handler.hpp>

namespace cm::sync
{
class ICMSync;
} // namespace cm::sync
namespace ioc::sync
{
class IIocSync;
} // namespace ioc::sync
namespace geo
{
class IManager;
} // namespace geo

namespace api::status::handlers
{
// GET "/status": the state of every content space, IOC type and geolocation
// database, and whether the engine is ready. Either synchroniser may be
// absent (then `ready` is false); a provider that was given and is gone, or
// no geolocation manager, answers 500 "Internal Server Error" as text.
httpsrv::Handler getStatus(const std::shared_ptr<cm::sync::ICMSync>& contentSync,
                           const std::shared_ptr<ioc::sync::IIocSync>& iocSync,
                           const std::shared_ptr<::geo::IManager>& geoManager);
} // namespace api::status::handlers
