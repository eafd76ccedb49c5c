// Declares the registration of each group of the engine's API routes on its server.
#pragma once
#include <memory>
#include <cstdint>
#include <filesystem>
#include <string>

namespace httpsrv
{
class Server;
} // namespace httpsrv
namespace fastmetrics
{
class IManager;
} // namespace fastmetrics
namespace geo
{
class IManager;
} // namespace geo
namespace dumper
{
class IDumper;
} // namespace dumper
namespace raweventindexer
{
class IRawEventIndexer;
} // namespace raweventindexer
namespace router
{
class IRouterAPI;
class ITesterAPI;
} // namespace router
namespace cm::store
{
class ICMStore;
} // namespace cm::store
namespace schemf
{
class IValidator;
} // namespace schemf
namespace ioc::kvdb
{
class IKVDBManager;
} // namespace ioc::kvdb
namespace scheduler
{
class IScheduler;
} // namespace scheduler
namespace store
{
class IStore;
} // namespace store
namespace cm::crud
{
class ICrudService;
} // namespace cm::crud
namespace cm::sync
{
class ICMSync;
} // namespace cm::sync
namespace ioc::sync
{
class IIocSync;
} // namespace ioc::sync

namespace verdictd
{
// The API route groups, registered in the order the engine calls them.
void registerMetricsRoutes(httpsrv::Server& server,
                           const std::shared_ptr<fastmetrics::IManager>& metrics,
                           const std::string& programName,
                           const std::string& startTime);
void registerGeoRoutes(httpsrv::Server& server, const std::shared_ptr<geo::IManager>& geoManager);
void registerRouterRoutes(httpsrv::Server& server,
                          const std::shared_ptr<router::IRouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& cmStore);
void registerTesterRoutes(httpsrv::Server& server,
                          const std::shared_ptr<router::ITesterAPI>& tester,
                          const std::shared_ptr<cm::store::ICMStore>& cmStore,
                          const std::shared_ptr<schemf::IValidator>& validator);
// An empty dumper still gets its routes, which then answer that it is unavailable.
void registerDumperRoutes(httpsrv::Server& server, const std::shared_ptr<dumper::IDumper>& dumper);
void registerRawEventIndexerRoute(httpsrv::Server& server,
                                  const std::shared_ptr<raweventindexer::IRawEventIndexer>& indexer);
void registerContentRoutes(httpsrv::Server& server,
                           const std::shared_ptr<cm::crud::ICrudService>& crud,
                           const std::shared_ptr<router::ITesterAPI>& tester,
                           int64_t resourceLimit,
                           int64_t kvdbLimit);
void registerIocRoutes(httpsrv::Server& server,
                       const std::shared_ptr<ioc::kvdb::IKVDBManager>& iocManager,
                       const std::shared_ptr<scheduler::IScheduler>& scheduler,
                       const std::shared_ptr<store::IStore>& store,
                       const std::filesystem::path& inputDirectory);
// Either synchroniser is empty without event processing.
void registerStatusRoute(httpsrv::Server& server,
                         const std::shared_ptr<cm::sync::ICMSync>& contentSync,
                         const std::shared_ptr<ioc::sync::IIocSync>& iocSync,
                         const std::shared_ptr<geo::IManager>& geoManager);
} // namespace verdictd
