#pragma once
#include <memory>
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

namespace verdictd
{
// The API route groups, registered in the order the engine calls them.
void registerMetricsRoutes(httpsrv::Server& server,
                           const std::shared_ptr<fastmetrics::IManager>& metrics,
                           const std::string& programName,
                           const std::string& startTime);
void registerGeoRoutes(httpsrv::Server& server, const std::shared_ptr<geo::IManager>& geoManager);
// An empty dumper still gets its routes, which then answer that it is unavailable.
void registerDumperRoutes(httpsrv::Server& server, const std::shared_ptr<dumper::IDumper>& dumper);
void registerRawEventIndexerRoute(httpsrv::Server& server,
                                  const std::shared_ptr<raweventindexer::IRawEventIndexer>& indexer);
} // namespace verdictd
