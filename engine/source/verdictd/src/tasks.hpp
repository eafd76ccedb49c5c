// Declares the scheduling of the engine's recurring sync and cleaning tasks.
#pragma once
#include <memory>

namespace conf
{
class Conf;
} // namespace conf
namespace scheduler
{
class Scheduler;
} // namespace scheduler
namespace ioc::sync
{
class IocSync;
} // namespace ioc::sync
namespace geo
{
class Manager;
} // namespace geo
namespace confremote
{
class ConfRemoteManager;
} // namespace confremote
namespace agentcache
{
class AgentMetadataCache;
} // namespace agentcache

namespace verdictd
{
// "ioc-sync-task", unless its interval is 0.
void scheduleIocSync(const conf::Conf& options,
                     scheduler::Scheduler& scheduler,
                     const std::shared_ptr<ioc::sync::IocSync>& iocSync);

// "geo-sync-task", unless its interval is 0.
void scheduleGeoSync(const conf::Conf& options,
                     scheduler::Scheduler& scheduler,
                     const std::shared_ptr<geo::Manager>& geoManager);

// "remote-conf-sync", also with interval 0 (then it runs once).
void scheduleRemoteConfSync(const conf::Conf& options,
                            scheduler::Scheduler& scheduler,
                            const std::shared_ptr<confremote::ConfRemoteManager>& confRemote);

// "clean-agent-cache", first run one interval from now.
void scheduleAgentCacheCleaning(const conf::Conf& options,
                                scheduler::Scheduler& scheduler,
                                const std::shared_ptr<agentcache::AgentMetadataCache>& cache);
} // namespace verdictd
