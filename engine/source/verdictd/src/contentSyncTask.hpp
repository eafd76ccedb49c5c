// The content sync round and its scheduling, with the route probe its status report uses.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace conf
{
class Conf;
} // namespace conf
namespace scheduler
{
class IScheduler;
} // namespace scheduler
namespace router
{
class IRouterAPI;
class Orchestrator;
} // namespace router
namespace cm::sync
{
class CMSync;
class RouteStatusReporter;
} // namespace cm::sync

namespace verdictd
{
// The route status reporter's probe: some route of the table is ENABLED.
bool hasEnabledRoute(const router::IRouterAPI& router);
// The routes of the table that have no build (none could be made).
std::vector<std::string> unbuiltRoutes(const router::IRouterAPI& router);

// The retry interval of the content synchronisation: the retry option, never
// longer than the regular interval.
int64_t contentSyncRetryInterval(uint64_t syncInterval, uint64_t retryInterval);

// One "cm-sync-task" run: report, grow the worker pool, synchronise, remember
// whether a space still waits for its route, report again.
struct ContentSyncRound
{
    std::function<void()> report;
    std::function<void()> expandWorkerPool;
    // True while a synchronised space has no route yet.
    std::function<bool()> synchronize;
    std::shared_ptr<std::atomic<bool>> retrying;
    int64_t retryInterval {0};

    void operator()() const;
    // The delay before the next run: the retry interval while retrying, else
    // 0 (the task's own interval).
    int64_t nextInterval() const;
};

// Registers "cm-sync-task", due at once and ahead of every other task.
void scheduleContentSync(const conf::Conf& options,
                         scheduler::IScheduler& scheduler,
                         const std::shared_ptr<cm::sync::RouteStatusReporter>& reporter,
                         const std::shared_ptr<router::Orchestrator>& orchestrator,
                         const std::shared_ptr<cm::sync::CMSync>& cmSync);
} // namespace verdictd
