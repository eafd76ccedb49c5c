// The content sync round on the scheduler: reports route status, grows the worker pool,
// syncs, and retries sooner while a content space has no route.
#include "contentSyncTask.hpp"

#include <algorithm>

#include <base/logging.hpp>
#include <cmsync/cmsync.hpp>
#include <cmsync/routeStatusReporter.hpp>
#include <conf/conf.hpp>
#include <router/orchestrator.hpp>
#include <scheduler/ischeduler.hpp>

namespace verdictd
{
bool hasEnabledRoute(const router::IRouterAPI& router)
{
    const auto entries = router.getEntries();
    return std::any_of(entries.begin(),
                       entries.end(),
                       [](const router::prod::Entry& entry) { return entry.state == router::State::ENABLED; });
}

std::vector<std::string> unbuiltRoutes(const router::IRouterAPI& router)
{
    std::vector<std::string> names;
    for (const auto& entry : router.getEntries())
    {
        if (entry.hash.empty())
        {
            names.push_back(entry.name);
        }
    }
    return names;
}

int64_t contentSyncRetryInterval(uint64_t syncInterval, uint64_t retryInterval)
{
    return static_cast<int64_t>(std::min(syncInterval, retryInterval));
}

void ContentSyncRound::operator()() const
{
    report();
    expandWorkerPool();
    const bool pending = synchronize();
    // The message marks the start of a pending period, not each retry in it.
    const bool wasRetrying = retrying->exchange(pending);
    if (pending && !wasRetrying && retryInterval != 0)
    {
        LOG_INFO("[CMSync] A content space has no route yet, retrying every {} seconds until it loads", retryInterval);
    }
    report();
}

int64_t ContentSyncRound::nextInterval() const
{
    return retrying->load() ? retryInterval : 0;
}

void scheduleContentSync(const conf::Conf& options,
                         scheduler::IScheduler& scheduler,
                         const std::shared_ptr<cm::sync::RouteStatusReporter>& reporter,
                         const std::shared_ptr<router::Orchestrator>& orchestrator,
                         const std::shared_ptr<cm::sync::CMSync>& cmSync)
{
    const auto interval = options.get<uint64_t>("verdictd.cm_sync_interval");
    ContentSyncRound round;
    round.report = [reporter] { reporter->report(); };
    round.expandWorkerPool = [orchestrator] { orchestrator->expandWorkerPool(); };
    round.synchronize = [cmSync] { return cmSync->synchronize(); };
    round.retrying = std::make_shared<std::atomic<bool>>(false);
    round.retryInterval = contentSyncRetryInterval(interval, options.get<uint64_t>("verdictd.cm_sync_retry_interval"));

    scheduler::TaskConfig task;
    task.interval = static_cast<int64_t>(interval);
    task.runImmediately = true;
    task.nextIntervalFunction = [round] { return round.nextInterval(); };
    task.taskFunction = std::move(round);
    scheduler.scheduleTask("cm-sync-task", std::move(task));
    scheduler.scheduleTaskFirst("cm-sync-task");
}
} // namespace verdictd
