// The built-in manager task types: their handlers, budgets, caps and schedules.
#include <job_registry/builtinTypes.hpp>

#include <algorithm>
#include <stdexcept>

#include <job_registry/httpHandler.hpp>

#include "moduleLogFns.hpp"

namespace job_registry::registry
{
namespace
{
// Zero and negative settings both count as unset, so no setting read through here can turn its
// limit off.
std::int64_t orDefault(std::int32_t value, std::int64_t fallback)
{
    return value < 1 ? fallback : value;
}

// Negative: no cap; 0: the module's cap.
std::int32_t pendingCap(std::int32_t value, std::int32_t fallback)
{
    // In the descriptor 0 stands for no cap, so the setting's meanings are swapped here. With a
    // fallback of 64, -1 gives 0, 0 gives 64 and 10 gives 10.
    return value < 0 ? 0 : value == 0 ? fallback : value;
}

TaskTypeDescriptor descriptor(std::string name, std::shared_ptr<IHandler> handler, std::int64_t budget)
{
    TaskTypeDescriptor type;
    // Copied before the name is moved from on the next line; the other order would read a
    // moved-from string. Having its own name as group gives a type its own concurrency cap unless
    // the caller sets another group.
    type.group = name;
    type.name = std::move(name);
    type.handler = std::move(handler);
    type.watchdogBudget = budget;
    return type;
}

std::string holdingsSocket(const job_registry_config_t& config)
{
    // The search is bounded by the array size, so a path that fills the whole field without a
    // terminator is not read past its end.
    const auto* end = std::find(config.holdings_sync_socket, config.holdings_sync_socket + JOB_REGISTRY_PATH_MAX, '\0');
    return std::string(config.holdings_sync_socket, end);
}
} // namespace

TaskRegistry buildBuiltinRegistry(const job_registry_config_t& config,
                                  host::IHostOps& ops,
                                  const handlers::LocalConfig& local)
{
    const auto scanTimeout = orDefault(config.manager_task_vd_scan_timeout, 300);
    const auto deleteTimeout = orDefault(config.manager_task_delete_timeout, 600);
    // The check runs on the values after defaulting. With both unset, 600 against 300 passes, but
    // raising only the scan timeout to 600 throws, because equal deadlines are refused too.
    if (deleteTimeout <= scanTimeout)
    {
        // A scan holding an agent parks that agent's deletion behind it in the consumer's queue.
        throw std::invalid_argument(
            "manager_task_delete_timeout (" + std::to_string(deleteTimeout) + "s) must exceed manager_task_vd_scan_timeout ("
            + std::to_string(scanTimeout)
            + "s): a scan holding an agent parks that agent's deletion behind it in the consumer's per-agent queue, so "
              "an equal or shorter deletion deadline would expire while parked");
    }

    RetryPolicy policy;
    policy.maxAttempts = static_cast<std::int32_t>(orDefault(config.manager_task_max_attempts, 8));
    policy.maxDefer = static_cast<std::int32_t>(orDefault(config.manager_task_max_defer, 48));
    policy.backoffCap = orDefault(config.manager_task_backoff_cap, 900);
    // Keeps the first wait within the cap: a cap of 20 with the default base of 30 gives a base of
    // 20. The cap must therefore be set first. Deferrals have no cap of their own and share this
    // one.
    policy.backoffBase = std::min(orDefault(config.manager_task_backoff_base, 30), policy.backoffCap);
    policy.deferBase = std::min(orDefault(config.manager_task_defer_base, 5), policy.backoffCap);

    const auto socket = holdingsSocket(config);
    std::vector<TaskTypeDescriptor> types;

    // The one setting feeds both deadlines: multiplied by 1000 for the handler's request, and in
    // seconds as the watchdog budget.
    auto deleteIndexer = descriptor("agent_delete_indexer",
                                    std::make_shared<handlers::HttpHandler>(handlers::HttpHandler::Options {
                                        socket, "/_internal/agents/delete", 2000, deleteTimeout * 1000, false}),
                                    deleteTimeout);
    // An agent's deletion from the indexer is never given up.
    deleteIndexer.concurrency = 4;
    // Zero means no limit in applyResult, whereas -1 would take the policy's limit. With
    // terminalIsFinal off, a Terminal outcome is retried with backoff, so of the outcomes
    // applyResult handles only Ok ends this task.
    deleteIndexer.maxAttempts = 0;
    deleteIndexer.maxDefer = 0;
    deleteIndexer.terminalIsFinal = false;
    deleteIndexer.maxPending = pendingCap(config.manager_task_max_pending_deletes, 20000);
    types.push_back(std::move(deleteIndexer));

    auto scan = descriptor("vd_scan",
                           std::make_shared<handlers::HttpHandler>(handlers::HttpHandler::Options {
                               socket, "/_internal/vd/scan", 2000, scanTimeout * 1000, true}),
                           scanTimeout);
    scan.coalescePerAgent = true;
    scan.maxPending = pendingCap(config.manager_task_max_pending_scans, 64);
    types.push_back(std::move(scan));

    types.push_back(descriptor(
        "agent_disconnect_sweep", std::make_shared<handlers::DisconnectSweepHandler>(ops, local), 300));
    // The watchdog gets 60 seconds on top of the configured budget, so 120 gives 180. Zero or less
    // gives 90.
    types.push_back(descriptor("agent_delete_old",
                               std::make_shared<handlers::DeleteOldAgentsHandler>(ops, local),
                               config.manager_task_delete_old_budget < 1 ? 90 : config.manager_task_delete_old_budget + 60));
    auto rotate = descriptor("log_rotate_daily", std::make_shared<handlers::LogRotateHandler>(ops, local), 900);
    // Must be spelled like the group in makeSizeRotationAction, so that daily and size rotation
    // fall into one concurrency group.
    rotate.group = "rotation";
    types.push_back(std::move(rotate));

    return TaskRegistry(policy, std::move(types));
}

// Rotation as a whole must be on. A size setting of 0 still counts as enabled here; only a
// negative one turns size rotation off.
bool sizeRotationEnabled(const job_registry_config_t& config)
{
    return config.manager_task_log_rotate != 0 && config.manager_task_log_size_rotate >= 0;
}

std::shared_ptr<execution::Executor::PeriodicAction> makeSizeRotationAction(host::IHostOps& ops,
                                                                             const handlers::LocalConfig& local)
{
    auto action = std::make_shared<execution::Executor::PeriodicAction>();
    action->name = "log_rotate_size";
    action->group = "rotation";
    action->budget = 900;
    // ops is captured by reference and must outlive the action, while local is copied and later
    // changes to it are not seen.
    action->fn = [&ops, local](const StopToken& stop)
    {
        // The stop request is looked at only before the rotation; once started, the call below
        // runs to its end.
        if (stop.stopRequested())
        {
            return;
        }
        if (ops.rotateLogBySize(local.logCompress, local.logKeepDays, local.logDailyRotations, local.logSizeRotate))
        {
            Log::debug(moduleLogFn(), "Rotated the manager log after it passed its size threshold", KELTO_LOG_SITE);
        }
    };
    return action;
}

// The type names repeat those given in buildBuiltinRegistry and must stay equal to them. A
// schedule that is switched off is still listed, with its last field false.
std::vector<schedule::Schedule> buildBuiltinSchedules(const job_registry_config_t& config)
{
    using schedule::NodeScope;
    using schedule::ScheduleKind;
    const auto window = orDefault(config.agents_disconnection_time, 900);
    const auto deleteOldMinutes = config.manager_task_delete_old_agents;
    // The default window of 900 seconds gives a sweep every 225. Deleting after 1440 minutes is a
    // window of 86400 seconds, whose quarter is cut to the ceiling of 3600. The minutes are
    // widened to 64 bits before the multiplication, so a large setting cannot overflow. Zero or
    // negative minutes give period 0 together with a disabled schedule.
    return {
        {"agent_disconnect_sweep",
         "agent_disconnect_sweep",
         NodeScope::MasterOnly,
         ScheduleKind::Interval,
         sweepPeriod(window, 300),
         0,
         config.manager_task_monitor_agents != 0},
        {"agent_delete_old",
         "agent_delete_old",
         NodeScope::MasterOnly,
         ScheduleKind::Interval,
         sweepPeriod(std::int64_t {deleteOldMinutes} * 60, 3600),
         0,
         deleteOldMinutes > 0},
        {"log_rotate_daily",
         "log_rotate_daily",
         NodeScope::Any,
         ScheduleKind::Daily,
         0,
         orDefault(config.manager_task_log_day_wait, 10),
         config.manager_task_log_rotate != 0},
    };
}

} // namespace job_registry::registry
