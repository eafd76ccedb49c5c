// Sweeper: claimed rows paged through, dead owners' rows reclaimed, the budget watchdog.
#include <job_registry/sweeper.hpp>

#include <set>

#include "moduleLogFns.hpp"

namespace job_registry::execution
{

using portald::common::epochSeconds;

namespace
{
// Puts claimed rows back in the queue when their owner no longer works on them, and reports work
// that overruns. sweepAll and sweepOwn differ in the owner they pass to sweepPages, which walks
// the store by task id, puts each row to isReclaimable and hands the reclaimable ones to reclaim.
// runWatchdog changes nothing and logs from the executor's snapshot, while reapOrphanedTypes fails
// pending rows whose type the registry does not list.
constexpr std::int32_t PAGE = 100;
constexpr const char* RECLAIM_ERROR = "reclaimed from a worker that is no longer running it";
} // namespace

Sweeper::Sweeper(storage::ITaskStore& store,
                 const registry::TaskRegistry& registry,
                 Executor& executor,
                 Options options,
                 std::shared_ptr<metrics::TaskMetrics> metrics)
    : m_store(store)
    , m_registry(registry)
    , m_executor(executor)
    , m_options(std::move(options))
    , m_metrics(std::move(metrics))
{
}

// True means the store took the row back. A store exception is logged and turned into false, so
// one failing row does not end the sweep over the others.
bool Sweeper::reclaim(const storage::ClaimedRow& row)
{
    const auto* descriptor = m_registry.find(row.taskType);
    storage::RequeueRequest request;
    request.taskId = row.taskId;
    request.owner = row.owner;
    request.taskType = row.taskType;
    request.agentId = row.agentId;
    request.lastError = RECLAIM_ERROR;
    // The current time as next attempt adds no delay, and the attempt and defer counts go back as
    // they were read.
    request.nextAttemptAt = epochSeconds(m_options.wallClock());
    request.attempts = row.attempts;
    request.deferCount = row.deferCount;
    request.coalesce = descriptor != nullptr && descriptor->coalescePerAgent;
    try
    {
        // -1: the row changed since it was read (its worker finished it), so there is nothing to reclaim.
        if (m_store.requeue(request) < 0)
        {
            return false;
        }
    }
    catch (const std::exception& e)
    {
        Log::error(schedulerLogFn(), "Failed to reclaim manager task '%s': %s", KELTO_LOG_SITE, row.taskId.c_str(), e.what());
        return false;
    }
    // A row of an unregistered type is requeued as well, but the executor is not notified of it;
    // reapOrphanedTypes is what fails pending rows of such types.
    if (descriptor != nullptr)
    {
        m_executor.notify(row.taskType);
    }
    return true;
}

std::int64_t Sweeper::sweepPages(const std::string& owner)
{
    // Worker 0 serves for the whole process here, because classifyOwner compares the pid and start
    // time and ignores the worker number.
    const auto self = selfIdentity(0);
    // Taken once for all pages. A task claimed after this point does not show as running, so its
    // row is protected by the claim grace alone.
    const auto workers = m_executor.snapshot();
    std::string cursor;
    std::int64_t reclaimed = 0;
    for (;;)
    {
        const auto page = m_store.claimedRows(owner, cursor, PAGE);
        if (page.empty())
        {
            break;
        }
        const auto pageStart = cursor;
        for (const auto& row : page)
        {
            // Advanced before the row is judged, so a row that is kept or fails to requeue is
            // passed over and not read again in this sweep.
            cursor = row.taskId;
            // Stays empty when no worker in the snapshot carries the row's owner text. Otherwise
            // it views a string inside workers, which outlives the query.
            std::string_view running;
            for (const auto& worker : workers)
            {
                if (worker.identity.toString() == row.owner)
                {
                    running = worker.taskId;
                    break;
                }
            }
            const auto now = epochSeconds(m_options.wallClock());
            const ReclaimQuery query {row.owner, row.taskId, running, row.claimTime, now, m_options.claimGrace};
            if (isReclaimable(query, self) && reclaim(row))
            {
                ++reclaimed;
            }
        }
        // A page that leaves the cursor where it was would be fetched again without end, so the
        // loop stops here.
        if (cursor == pageStart)
        {
            break;
        }
    }
    if (reclaimed > 0 && m_metrics)
    {
        m_metrics->tasksReclaimed(static_cast<std::uint64_t>(reclaimed));
    }
    return reclaimed;
}

std::int64_t Sweeper::sweepAll()
{
    const auto reclaimed = sweepPages("");
    if (reclaimed > 0)
    {
        Log::info(schedulerLogFn(),
                  "Startup sweep returned %lld manager tasks left claimed by a previous run",
                  KELTO_LOG_SITE,
                  static_cast<long long>(reclaimed));
    }
    return reclaimed;
}

std::int64_t Sweeper::sweepOwn()
{
    std::int64_t reclaimed = 0;
    for (const auto& owner : m_executor.ownerStrings())
    {
        reclaimed += sweepPages(owner);
    }
    if (reclaimed > 0)
    {
        Log::warning(schedulerLogFn(),
                     "Reclaimed %lld manager tasks from workers that were no longer running them",
                     KELTO_LOG_SITE,
                     static_cast<long long>(reclaimed));
    }
    return reclaimed;
}

void Sweeper::runWatchdog()
{
    const auto now = epochSeconds(m_options.wallClock());
    for (const auto& worker : m_executor.snapshot())
    {
        // Idle workers have no task id, and a budget of 0 or less means there is no limit to
        // check.
        if (worker.taskId.empty() || worker.budget <= 0)
        {
            continue;
        }
        const auto elapsed = now - worker.startedAt;
        // With a start at 1000, a budget of 300 and a grace of 60, nothing is logged at 1360 and
        // the first warning comes at 1361. Each later call warns again while the task runs.
        if (elapsed > worker.budget + m_options.watchdogGrace)
        {
            Log::warning(schedulerLogFn(),
                         "Executor work '%s' of type '%s' has been running for %lld s, past its %lld s budget. It "
                         "cannot be interrupted; this is a report, not a recovery.",
                         KELTO_LOG_SITE,
                         worker.taskId.c_str(),
                         worker.taskType.c_str(),
                         static_cast<long long>(elapsed),
                         static_cast<long long>(worker.budget));
        }
    }
}

std::int64_t Sweeper::reapOrphanedTypes()
{
    const auto names = m_registry.typeNames();
    const std::set<std::string> known(names.begin(), names.end());
    std::int64_t total = 0;
    for (const auto& type : m_store.distinctPendingTaskTypes())
    {
        if (known.contains(type))
        {
            continue;
        }
        const auto failed = m_store.failPendingByType(type, "unknown task type", epochSeconds(m_options.wallClock()));
        // Types for which no row was failed add neither a log line nor anything to the total.
        if (failed >= 1)
        {
            Log::error(schedulerLogFn(),
                       "Retired %lld pending manager tasks of unknown type '%s'. This build has no handler for it, so "
                       "they could never have run.",
                       KELTO_LOG_SITE,
                       static_cast<long long>(failed),
                       type.c_str());
            total += failed;
        }
    }
    return total;
}

} // namespace job_registry::execution
