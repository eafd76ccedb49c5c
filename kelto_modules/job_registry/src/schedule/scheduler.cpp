// Scheduler: the housekeeping loop, its intervals, the spawned runs and the wake-ups.
#include <job_registry/scheduler.hpp>

#include <algorithm>
#include <optional>

#include <job_registry/taskId.hpp>

#include "moduleLogFns.hpp"

namespace job_registry::schedule
{

using portald::common::epochSeconds;

namespace
{
// Upper bound of rows per deletion step, and also the end test in deleteInBatches: a step that
// changes fewer rows than this is taken as the last one.
constexpr int DELETE_BATCH = 500;
// Pages handed to each compactStep call. compact() also measures the remaining free pages against
// it to decide whether another full step is worthwhile.
constexpr int COMPACT_PAGES = 256;
constexpr std::int64_t DAY = 86400;
constexpr auto BATCH_PAUSE = std::chrono::milliseconds(1);
} // namespace

// Store, executor, sweeper and ops are kept as references, so they must outlive the scheduler and
// its thread. The schedules are moved in and serve as the definitions that stored rows are matched
// against by id. The metrics pointer may be null.
Scheduler::Scheduler(storage::ITaskStore& store,
                     execution::Executor& executor,
                     execution::Sweeper& sweeper,
                     host::IHostOps& ops,
                     std::vector<Schedule> schedules,
                     Options options,
                     std::shared_ptr<metrics::TaskMetrics> metrics)
    : m_store(store)
    , m_executor(executor)
    , m_sweeper(sweeper)
    , m_ops(ops)
    , m_schedules(std::move(schedules))
    , m_options(std::move(options))
    , m_metrics(std::move(metrics))
{
}

Scheduler::~Scheduler()
{
    // Joins the thread before the members go away: loop() uses them through this, and destroying a
    // std::thread that is still joinable terminates the process.
    stop();
}

// Runs the startup work on the caller's thread, so sweeping and schedule reconciliation are over
// before the first pass begins. Call it once: assigning to m_thread while it is still joinable
// terminates the process.
void Scheduler::start()
{
    startupSequence();
    const auto now = epochSeconds(m_options.wallClock());
    // The startup sequence has just swept, so the first periodic sweep waits a full interval.
    // Retention and the size check also wait one interval after a start.
    m_nextSweepAt = now + m_options.sweepInterval;
    m_nextRetentionAt = now + m_options.retentionInterval;
    // When disabled, the largest 64-bit value keeps the size check from ever being due in runPass
    // and from ever shortening the wait in computeNextWake.
    m_nextSizeCheckAt =
        m_options.sizeCheckEnabled ? now + m_options.sizeCheckInterval : std::numeric_limits<std::int64_t>::max();
    m_thread = std::thread([this] { loop(); });
}

// Ends the loop and waits for its thread. The first caller does the work, and a later or
// concurrent call returns at once without waiting for the join. The flag is not cleared here or in
// start(), so a loop started after stop() would exit immediately.
void Scheduler::stop()
{
    if (m_stopRequested.exchange(true))
    {
        return;
    }
    {
        // The flag is set outside the mutex, so notifying under it matters: the loop either sees
        // the flag when it tests its predicate, or is already waiting and gets the notification.
        // Without the lock, a stop falling between the test and the wait would go unnoticed until
        // the timeout. The block ends before the join because the loop needs the same mutex to
        // finish.
        std::lock_guard lock(m_mutex);
        m_condition.notify_all();
    }
    // Not joinable when start() never got as far as creating the thread.
    if (m_thread.joinable())
    {
        m_thread.join();
    }
}

// Makes the loop run a pass soon. The flag outlives the notification, so a wake that arrives while
// a pass is running makes the next wait return at once. Several wakes before that wait collapse
// into one pass.
void Scheduler::wake()
{
    std::lock_guard lock(m_mutex);
    m_wakeRequested = true;
    m_condition.notify_all();
}

// Sweeps, reconciles the schedules, then tells the executor about the stored work. The two try
// blocks are separate so that a failed sweep does not keep the schedules from being reconciled.
void Scheduler::startupSequence()
{
    try
    {
        m_sweeper.sweepAll();
        m_sweeper.reapOrphanedTypes();
    }
    catch (const std::exception& e)
    {
        Log::error(schedulerLogFn(), "Startup sweep failed: %s", KELTO_LOG_SITE, e.what());
    }
    try
    {
        reconcileSchedules();
    }
    catch (const std::exception& e)
    {
        Log::error(schedulerLogFn(), "Could not reconcile schedules: %s", KELTO_LOG_SITE, e.what());
    }
    m_executor.notifyFromStore();
}

void Scheduler::reconcileSchedules()
{
    const auto now = epochSeconds(m_options.wallClock());
    for (const auto& schedule : m_schedules)
    {
        // The returned row, if there is one, supplies the stored next run and enabled state that
        // startupNextRun weighs against the definition. With no row, 0 and false fill those
        // arguments and the second argument says they carry no meaning.
        const auto row = m_store.upsertSchedule(schedule.id, 0, schedule.enabled);
        const auto next = startupNextRun(schedule,
                                         row.has_value(),
                                         row ? row->nextRunAt : 0,
                                         row ? row->enabled : false,
                                         now);
        m_store.setScheduleNextRun(schedule.id, next);
        Log::debug(schedulerLogFn(),
                   "Schedule '%s' is %s; next run at %lld",
                   KELTO_LOG_SITE,
                   schedule.id.c_str(),
                   schedule.enabled ? "enabled" : "disabled",
                   static_cast<long long>(next));
    }
}

// Alternates a pass with a timed wait until stop is requested. Exceptions derived from
// std::exception are logged and the loop goes on, since one escaping the thread function would
// terminate the process.
void Scheduler::loop()
{
    while (!m_stopRequested.load())
    {
        try
        {
            runPass(epochSeconds(m_options.wallClock()));
        }
        catch (const std::exception& e)
        {
            Log::error(schedulerLogFn(), "Scheduler pass failed: %s", KELTO_LOG_SITE, e.what());
        }
        std::int64_t wakeAt = 0;
        try
        {
            wakeAt = computeNextWake(epochSeconds(m_options.wallClock()));
        }
        catch (const std::exception& e)
        {
            Log::error(schedulerLogFn(), "Could not compute the next wake time: %s", KELTO_LOG_SITE, e.what());
            // Without a computed time the loop falls back to the poll interval, so a failing store
            // delays the next pass instead of making the loop spin.
            wakeAt = epochSeconds(m_options.wallClock()) + m_options.pollInterval;
        }
        // The clock is read again because computing the wake time took a while itself. If wakeAt
        // has passed by now, the difference is negative and is raised to 0, which starts the next
        // pass without a wait.
        const auto seconds = std::max<std::int64_t>(0, wakeAt - epochSeconds(m_options.wallClock()));
        std::unique_lock lock(m_mutex);
        // The wait is a duration, so a wall clock change during it is noticed only at the next
        // pass. The predicate filters spurious wake-ups and returns at once if a stop or wake came
        // before the lock was taken.
        m_condition.wait_for(lock,
                             std::chrono::seconds(seconds),
                             [this] { return m_stopRequested.load() || m_wakeRequested; });
        // Cleared under the mutex that wake() uses, so a wake is either consumed here or kept for
        // the next round.
        m_wakeRequested = false;
    }
    Log::debug(schedulerLogFn(), "Scheduler finished", KELTO_LOG_SITE);
}

// One round of housekeeping, with a single now for every step. New runs are spawned first, so the
// notifyFromStore call near the end comes after their rows exist, and flushWrites comes last to
// follow the writes of the earlier steps. An exception skips the remaining steps of this pass.
void Scheduler::runPass(std::int64_t now)
{
    spawnDueRuns(now);
    if (m_nextSweepAt <= now)
    {
        m_sweeper.sweepOwn();
        m_sweeper.runWatchdog();
        // Set only after the sweep returned, so a throwing sweep stays due. Counting from now
        // drops missed intervals: with an interval of 60, a sweep due at 1000 but run at 1150
        // happens once and is next due at 1210.
        m_nextSweepAt = now + m_options.sweepInterval;
    }
    if (m_nextRetentionAt <= now)
    {
        runRetention(now);
        m_nextRetentionAt = now + m_options.retentionInterval;
    }
    if (m_nextSizeCheckAt <= now)
    {
        m_executor.signalPeriodicAction("log_rotate_size");
        m_nextSizeCheckAt = now + m_options.sizeCheckInterval;
    }
    m_executor.notifyFromStore();
    m_store.flushWrites();
}

// Picks the earliest future event, capped by the poll interval. With now 1000 and a poll interval
// of 60, a candidate at 1030 gives 1030, while one at 990 is ignored and leaves 1060. Ignoring
// overdue times also keeps a failed pass from being repeated in a tight loop.
std::int64_t Scheduler::computeNextWake(std::int64_t now)
{
    auto wakeAt = now + m_options.pollInterval;
    const auto consider = [&](std::optional<std::int64_t> candidate)
    {
        // Times at or before now were handled by the pass that just ran.
        if (candidate && *candidate > now)
        {
            wakeAt = std::min(wakeAt, *candidate);
        }
    };
    consider(m_store.minPendingNextAttemptAt());
    consider(m_store.minScheduleNextRun());
    consider(m_nextSweepAt);
    consider(m_nextRetentionAt);
    consider(m_nextSizeCheckAt);
    // Candidates are already later than now, so this floor matters when the poll interval is zero
    // or negative: the loop then still waits about a second.
    return std::max(wakeAt, now + 1);
}

// The pointer refers into m_schedules and stays valid only while that vector is left unchanged.
// Null means the stored row has no definition here.
const Schedule* Scheduler::findSchedule(const std::string& id) const
{
    const auto found =
        std::find_if(m_schedules.begin(), m_schedules.end(), [&](const Schedule& schedule) { return schedule.id == id; });
    return found == m_schedules.end() ? nullptr : &*found;
}

// Goes through the due rows, creates at most one task for each, and moves the row to its next
// slot. The next run is stored after the task is created: if the process ends between the two, the
// row is still due, the same slot is tried again and the create reports Collided. A skipped slot
// is moved on as well, so it is not made up later.
void Scheduler::spawnDueRuns(std::int64_t now)
{
    // Asked for at most once per pass, and only when an enabled MasterOnly schedule is due, so all
    // such schedules in a pass are judged by the same state.
    std::optional<int> workerState;
    for (const auto& row : m_store.dueSchedules(now))
    {
        const auto* schedule = findSchedule(row.scheduleId);
        if (schedule == nullptr)
        {
            // Pushing the row a day ahead takes it out of the due set, so the warning does not
            // come back on every pass. The row itself is kept.
            m_store.setScheduleNextRun(row.scheduleId, now + DAY);
            Log::warning(schedulerLogFn(),
                         "Ignoring unknown schedule '%s'; this build has no definition for it.",
                         KELTO_LOG_SITE,
                         row.scheduleId.c_str());
            continue;
        }
        const auto slot = row.nextRunAt;
        // Computed before the skip checks because every path below stores it.
        const auto next = nextRun(*schedule, slot, now);
        bool skip = !schedule->enabled;
        if (!skip && schedule->nodeScope == NodeScope::MasterOnly)
        {
            if (!workerState)
            {
                workerState = m_ops.workerState();
            }
            skip = !nodeAllows(schedule->nodeScope, *workerState);
        }
        if (!skip && m_store.scheduleHasActiveRun(schedule->id))
        {
            Log::debug(schedulerLogFn(),
                       "Schedule '%s' still has an active run; skipping this slot.",
                       KELTO_LOG_SITE,
                       schedule->id.c_str());
            skip = true;
        }
        if (!skip)
        {
            storage::CreateManagerTaskRequest request;
            // The id is built from the schedule and the slot rather than from now, which is what
            // lets a repeated attempt at the same slot meet the existing row.
            request.taskId = taskId::forScheduledRun(schedule->id, slot);
            request.taskType = schedule->taskType;
            request.payload = "{\"scheduled_run_at\":" + std::to_string(slot) + "}";
            request.scheduleId = schedule->id;
            request.scheduledRunAt = slot;
            request.createTime = now;
            request.nextAttemptAt = now;
            const auto created = m_store.createManagerTask(request);
            if (m_metrics)
            {
                m_metrics->taskCreated(schedule->taskType, created.result);
            }
            if (created.result == CreateResult::Created)
            {
                Log::debug(schedulerLogFn(),
                           "Spawned '%s' run for slot %lld as task '%s'",
                           KELTO_LOG_SITE,
                           schedule->id.c_str(),
                           static_cast<long long>(slot),
                           created.taskId.c_str());
                // Notified only for a new row. A collision needs no call here, as runPass ends
                // with a notification from the store.
                m_executor.notify(schedule->taskType);
            }
            else if (created.result == CreateResult::Collided)
            {
                Log::debug(schedulerLogFn(),
                           "Run for '%s' slot %lld already existed; nothing to do.",
                           KELTO_LOG_SITE,
                           schedule->id.c_str(),
                           static_cast<long long>(slot));
            }
        }
        m_store.setScheduleNextRun(schedule->id, next);
    }
}

// Repeats a store step until it changes fewer rows than a full batch, and returns the sum. With
// 1200 matching rows the steps yield 500, 500 and 200, with two pauses between them. With exactly
// 1000, a third step that finds 0 ends the loop. Each step is its own store call, so the pauses
// leave room for other users of the store.
std::int64_t Scheduler::deleteInBatches(std::int64_t (storage::ITaskStore::*step)(std::int64_t, int),
                                        std::int64_t cutoff)
{
    std::int64_t total = 0;
    for (;;)
    {
        const auto count = (m_store.*step)(cutoff, DELETE_BATCH);
        total += count;
        if (count < DELETE_BATCH || m_stopRequested.load())
        {
            return total;
        }
        m_options.pause(BATCH_PAUSE);
        // A stop that came during the pause ends the run before another batch.
        if (m_stopRequested.load())
        {
            return total;
        }
    }
}

// Cleans agent tasks first, then manager tasks, then reclaims space, so that compaction and the
// checkpoint follow all the deletions. The agent cutoffs are in seconds: at now 100000 with a task
// TTL of 3600, the cutoff is 96400.
void Scheduler::runRetention(std::int64_t now)
{
    const auto expired = deleteInBatches(&storage::ITaskStore::expireAgentTasks, now - m_options.taskTtl);
    const auto removed = deleteInBatches(&storage::ITaskStore::deleteOldAgentTasks, now - m_options.agentTaskRetention);
    if (expired > 0)
    {
        Log::debug(schedulerLogFn(),
                   "Expired %lld pending agent task(s) created more than %llds ago (task_ttl): their agent never fetched "
                   "them from this node",
                   KELTO_LOG_SITE,
                   static_cast<long long>(expired),
                   static_cast<long long>(m_options.taskTtl));
    }
    if (removed > 0)
    {
        Log::debug(schedulerLogFn(),
                   "Removed %lld expired or delivered agent task(s) older than %llds",
                   KELTO_LOG_SITE,
                   static_cast<long long>(removed),
                   static_cast<long long>(m_options.agentTaskRetention));
    }
    storage::RetentionRules rules;
    // The manager task limits are in days and are turned into seconds here: 7 days puts the cutoff
    // 604800 seconds before now.
    rules.finishedBefore = now - std::int64_t {m_options.retentionDays} * DAY;
    rules.deadLetterBefore = now - std::int64_t {m_options.deadLetterRetentionDays} * DAY;
    rules.historyPerSchedule = m_options.historyPerSchedule;
    rules.maxRows = m_options.maxRows;
    const auto counts = m_store.applyRetention(rules);
    // A ceiling of 0 means there is none to compare with, so no warning is given.
    if (m_options.maxRows != 0 && counts.rowsLeft > m_options.maxRows)
    {
        Log::warning(schedulerLogFn(),
                     "MANAGER_TASKS still holds %lld rows after retention, above the %d ceiling. The excess is pending "
                     "or claimed work, which retention never removes.",
                     KELTO_LOG_SITE,
                     static_cast<long long>(counts.rowsLeft),
                     m_options.maxRows);
    }
    compact();
    checkpointWal();
}

// Compacts in small steps, at least one even when a stop is pending, while a full step's worth of
// free pages remains. If the steps report 600, 344 and 88 pages left, it ends after the third,
// since 88 is below 256.
void Scheduler::compact()
{
    std::int64_t steps = 1;
    auto freePages = m_store.compactStep(COMPACT_PAGES);
    while (freePages > COMPACT_PAGES - 1 && !m_stopRequested.load())
    {
        m_options.pause(BATCH_PAUSE);
        ++steps;
        const auto left = m_store.compactStep(COMPACT_PAGES);
        // A step that frees nothing ends the loop. Otherwise a free page count stuck at 256 or
        // more would keep it running until stop.
        const bool progressed = left < freePages;
        freePages = left;
        if (!progressed)
        {
            break;
        }
    }
    Log::debugVerbose(schedulerLogFn(),
                      "Compacted the tasks database in %lld step(s); %lld free page(s) left",
                      KELTO_LOG_SITE,
                      static_cast<long long>(steps),
                      static_cast<long long>(freePages));
}

void Scheduler::checkpointWal()
{
    // A true result means the checkpoint was held back, not that it succeeded.
    if (m_store.checkpointWal())
    {
        Log::warning(schedulerLogFn(),
                     "Could not checkpoint the tasks database: an open snapshot still needs its WAL, so "
                     "queue/tasks/tasks.db-wal will keep growing until that snapshot closes. Nothing else connects to "
                     "this database, so the snapshot is one this module left behind.",
                     KELTO_LOG_SITE);
    }
    else
    {
        Log::debugVerbose(
            schedulerLogFn(), "Checkpointed the tasks database; its WAL is back to empty.", KELTO_LOG_SITE);
    }
}

} // namespace job_registry::schedule
