// Schedules the IOC sync, geo sync, remote settings sync and agent cache cleaning
// at their option intervals; 0 disables a task.
#include "tasks.hpp"

#include <filesystem>
#include <string>

#include <agentcache/agentMetadataCache.hpp>
#include <base/logging.hpp>
#include <conf/conf.hpp>
#include <confremote/confRemoteManager.hpp>
#include <geo/manager.hpp>
#include <iocsync/iocSync.hpp>
#include <scheduler/scheduler.hpp>

namespace verdictd
{
namespace
{
int64_t intervalOption(const conf::Conf& options, std::string_view key)
{
    return static_cast<int64_t>(options.get<uint64_t>(key));
}
} // namespace

void scheduleIocSync(const conf::Conf& options,
                     scheduler::Scheduler& scheduler,
                     const std::shared_ptr<ioc::sync::IocSync>& iocSync)
{
    const auto interval = intervalOption(options, "verdictd.ioc_sync_interval");
    if (interval == 0)
    {
        LOG_INFO("IOC Sync task disabled (interval = 0)");
        return;
    }
    scheduler::TaskConfig task;
    task.interval = interval;
    task.runImmediately = true;
    task.taskFunction = [iocSync] { iocSync->synchronize(); };
    scheduler.scheduleTask("ioc-sync-task", std::move(task));
    LOG_DEBUG("IOC Sync task scheduled with interval: {} seconds, {} max retries, {} seconds for retry interval and "
              "{} for batch size",
              interval,
              options.get<uint64_t>("verdictd.ioc_indexer_connector_max_retries"),
              options.get<uint64_t>("verdictd.ioc_indexer_connector_retry_interval"),
              options.get<uint64_t>("verdictd.ioc_indexer_connector_sync_batch_size"));
}

void scheduleGeoSync(const conf::Conf& options,
                     scheduler::Scheduler& scheduler,
                     const std::shared_ptr<geo::Manager>& geoManager)
{
    const auto interval = intervalOption(options, "verdictd.geo_sync_interval");
    if (interval == 0)
    {
        LOG_INFO("Geo sync DISABLED (interval is 0).");
        return;
    }
    const std::filesystem::path directory = options.get<std::string>("verdictd.geo_db_path");
    const auto manifestUrl = options.get<std::string>("verdictd.geo_manifest_url");
    const auto cityPath = (directory / "GeoLite2-City.mmdb").string();
    const auto asnPath = (directory / "GeoLite2-ASN.mmdb").string();
    scheduler::TaskConfig task;
    task.interval = interval;
    task.runImmediately = true;
    task.taskFunction = [geoManager, manifestUrl, cityPath, asnPath]
    {
        geoManager->remoteUpsert(manifestUrl, cityPath, asnPath);
    };
    scheduler.scheduleTask("geo-sync-task", std::move(task));
    LOG_DEBUG("Geo sync scheduled with interval: {} seconds", interval);
}

void scheduleRemoteConfSync(const conf::Conf& options,
                            scheduler::Scheduler& scheduler,
                            const std::shared_ptr<confremote::ConfRemoteManager>& confRemote)
{
    const auto interval = intervalOption(options, "verdictd.remote_conf_sync_interval");
    scheduler::TaskConfig task;
    task.interval = interval;
    task.runImmediately = true;
    task.taskFunction = [confRemote] { confRemote->synchronize(); };
    scheduler.scheduleTask("remote-conf-sync", std::move(task));
    LOG_DEBUG("Remote configuration synchronize scheduled with interval: {} seconds", interval);
}

void scheduleAgentCacheCleaning(const conf::Conf& options,
                                scheduler::Scheduler& scheduler,
                                const std::shared_ptr<agentcache::AgentMetadataCache>& cache)
{
    scheduler::TaskConfig task;
    task.interval = intervalOption(options, "verdictd.agent_metadata_cache_clean_interval");
    task.taskFunction = [cache] { cache->cleanup(); };
    scheduler.scheduleTask("clean-agent-cache", std::move(task));
}
} // namespace verdictd
