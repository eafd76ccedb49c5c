// Executor: workers claiming tasks by group, running handlers, writing outcomes and retries.
#include <job_registry/executor.hpp>

#include <log_throttle/logThrottle.hpp>

#include "moduleLogFns.hpp"

namespace job_registry::execution
{

using portald::common::epochSeconds;

namespace
{
// Both limits are compared for equality with the deferral count, so each is logged on reaching
// that exact count and the counts between them stay quiet.
constexpr int DEFER_WARNING = 3;
constexpr int DEFER_ERROR = 20;

// The pointer borrows from detail or from the fallback, so use it only while both are alive.
const char* detailOr(const std::string& detail, const char* fallback)
{
    return detail.empty() ? fallback : detail.c_str();
}
} // namespace

// One line per interval while the store keeps refusing claims.
struct Executor::ClaimFailureThrottle
{
    portald::common::LogThrottle throttle;
};

// The store and registry are kept as references and must outlive the executor. No thread runs
// until start().
Executor::Executor(storage::ITaskStore& store,
                   const registry::TaskRegistry& registry,
                   Options options,
                   std::shared_ptr<metrics::TaskMetrics> metrics)
    : m_store(store)
    , m_registry(registry)
    , m_options(std::move(options))
    , m_metrics(std::move(metrics))
    , m_claimFailures(std::make_unique<ClaimFailureThrottle>())
{
    // Zero or a negative count becomes one worker, since without any nothing would be claimed.
    m_options.workers = std::max(m_options.workers, 1);
    for (std::int32_t index = 0; index < m_options.workers; ++index)
    {
        // Held by pointer because the state contains a mutex, which cannot move when the vector
        // grows.
        auto worker = std::make_unique<WorkerState>();
        worker->identity = selfIdentity(index);
        // This text is written into each claim and later proves that the claim is still this
        // worker's, so it stays fixed for the worker's life.
        worker->owner = worker->identity.toString();
        m_workers.push_back(std::move(worker));
    }
}

Executor::~Executor()
{
    // The threads use this object's members, so they have to be joined before those are destroyed.
    stop();
}

// Takes no lock although workers read the list, so register every action before start(). An action
// without a function is dropped, which lets runAction call fn unchecked.
void Executor::registerPeriodicAction(std::shared_ptr<PeriodicAction> action)
{
    if (action && action->fn)
    {
        m_actions.push_back(std::move(action));
    }
}

// Call it once: a second call would put two threads on each worker state.
void Executor::start()
{
    for (std::size_t index = 0; index < m_workers.size(); ++index)
    {
        m_threads.emplace_back([this, index] { workerLoop(index); });
    }
    Log::debug(executorLogFn(), "Executor started with %zu workers", KELTO_LOG_SITE, m_workers.size());
}

// Only the first call joins the threads; a later or concurrent one returns at once without
// waiting. A handler must not call it, because its thread would then try to join itself.
void Executor::stop()
{
    if (m_stopping.exchange(true))
    {
        return;
    }
    // A running handler or action is not interrupted. It sees the stop only through this token,
    // and the joins below last until it returns.
    m_stopToken.requestStop();
    {
        // The empty lock closes a gap: a worker that has tested the flag but is not yet asleep
        // still holds the mutex. Without this step the notification could fall between its test
        // and its wait, and the worker would sleep through the stop.
        std::lock_guard lock(m_mutex);
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
    {
        if (thread.joinable())
        {
            thread.join();
        }
    }
}

// Each mark gets a fresh sequence number, even when the type is already ready. retireType compares
// that number to tell whether new work was announced after a worker had selected the type.
void Executor::markReadyLocked(std::string_view type)
{
    const auto found = m_readyTypes.find(type);
    if (found == m_readyTypes.end())
    {
        m_readyTypes.emplace(std::string(type), m_nextSequence++);
    }
    else
    {
        found->second = m_nextSequence++;
    }
}

void Executor::notify(std::string_view type)
{
    {
        std::lock_guard lock(m_mutex);
        markReadyLocked(type);
    }
    // All are woken because workers pausing after a failed claim wait on the same condition; a
    // single wake-up could go to one of them and be lost.
    m_wake.notify_all();
}

void Executor::notifyTypes(const std::vector<std::string>& types)
{
    if (types.empty())
    {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        for (const auto& type : types)
        {
            markReadyLocked(type);
        }
    }
    m_wake.notify_all();
}

// Queries the store before taking the mutex, so a slow database does not hold up the workers. With
// now at 100, a type due at 100 is marked and one due at 101 is left for a later call.
void Executor::notifyFromStore()
{
    const auto now = epochSeconds(m_options.wallClock());
    std::vector<std::string> due;
    for (const auto& type : m_store.pendingTypes())
    {
        if (type.nextAttemptAt <= now)
        {
            due.push_back(type.taskType);
        }
    }
    notifyTypes(due);
}

void Executor::signalPeriodicAction(std::string_view name)
{
    {
        std::lock_guard lock(m_mutex);
        m_signalledActions.emplace(name);
    }
    m_wake.notify_all();
}

// Gives back the slot that selectLocked took. Workers are woken because a group at its cap may
// have kept ready work waiting.
void Executor::releaseGroup(std::string_view group)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_groupsInFlight.find(group);
        if (found != m_groupsInFlight.end() && found->second > 0)
        {
            --found->second;
        }
    }
    m_wake.notify_all();
}

// Drops a ready mark only if it is the one the worker selected. If it selected sequence 7 and a
// notify raised it to 8 during the empty claim, the mark stays and the type is tried again.
void Executor::retireType(std::string_view type, std::uint64_t sequence)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_readyTypes.find(type);
    if (found != m_readyTypes.end() && found->second == sequence)
    {
        m_readyTypes.erase(found);
    }
}

bool Executor::groupHasRoomLocked(const std::string& group, std::int32_t cap) const
{
    const auto found = m_groupsInFlight.find(group);
    // A group not seen before counts as 0 in flight. With a cap of 1, 0 < 1 admits the first run
    // and 1 < 1 holds back the second.
    return (found == m_groupsInFlight.end() ? 0 : found->second) < cap;
}

// Changes nothing, so it can serve as the wait condition as well as the selection. Signalled
// actions go before task types, in the order they were registered.
std::optional<Executor::Selection> Executor::findLocked() const
{
    const auto& caps = m_registry.groupCaps();
    for (const auto& action : m_actions)
    {
        if (!m_signalledActions.contains(action->name))
        {
            continue;
        }
        const auto cap = caps.find(action->group);
        // An action whose group has no registered cap runs alone in it; one that names a capped
        // group shares that group's slots.
        if (groupHasRoomLocked(action->group, cap == caps.end() ? 1 : cap->second))
        {
            return Selection {nullptr, action.get(), 0, action->group};
        }
    }
    const auto& descriptors = m_registry.descriptors();
    for (std::size_t step = 0; step < descriptors.size(); ++step)
    {
        // The search starts at the cursor and wraps: with three types and a cursor of 2 it tries
        // 2, 0, 1. This keeps one busy type from starving the others.
        const auto& descriptor = descriptors[(m_typeCursor + step) % descriptors.size()];
        const auto ready = m_readyTypes.find(descriptor.name);
        if (ready == m_readyTypes.end())
        {
            continue;
        }
        const auto cap = caps.find(descriptor.group);
        if (groupHasRoomLocked(descriptor.group, cap == caps.end() ? descriptor.concurrency : cap->second))
        {
            // The sequence seen now travels with the selection, so that retireType can later
            // detect a newer mark.
            return Selection {&descriptor, nullptr, ready->second, descriptor.group};
        }
    }
    return std::nullopt;
}

bool Executor::hasEligibleLocked() const
{
    return findLocked().has_value();
}

// Finds work and takes its group slot under one lock, so two workers cannot both take the last
// slot. Each selection must be matched by one releaseGroup.
std::optional<Executor::Selection> Executor::selectLocked()
{
    auto selection = findLocked();
    if (!selection)
    {
        return std::nullopt;
    }
    ++m_groupsInFlight[selection->group];
    if (selection->action != nullptr)
    {
        // Removed before the action runs, so a signal raised during the run is kept and leads to
        // another.
        m_signalledActions.erase(m_signalledActions.find(selection->action->name));
    }
    else
    {
        const auto& descriptors = m_registry.descriptors();
        // The next search begins just after the chosen type. Choosing the last of three stores 3,
        // which the modulo in findLocked turns into 0.
        m_typeCursor = static_cast<std::uint64_t>(selection->descriptor - descriptors.data()) + 1;
    }
    return selection;
}

void Executor::workerLoop(std::size_t index)
{
    auto& worker = *m_workers[index];
    while (!m_stopping.load())
    {
        std::optional<Selection> selection;
        {
            std::unique_lock lock(m_mutex);
            // The condition is tested under the mutex before and after each sleep, so neither an
            // early notification nor a spurious wake-up does harm.
            m_wake.wait(lock, [this] { return m_stopping.load() || hasEligibleLocked(); });
            if (m_stopping.load())
            {
                break;
            }
            selection = selectLocked();
        }
        if (!selection)
        {
            continue;
        }
        // Stays Done for a periodic action, so only a claim that threw leads to the pause below.
        auto claim = ClaimState::Done;
        if (selection->action != nullptr)
        {
            runAction(worker, *selection);
        }
        else
        {
            claim = runTask(worker, *selection);
        }
        // Released before the pause, so a worker waiting out a store failure does not occupy a
        // group slot.
        releaseGroup(selection->group);
        if (claim == ClaimState::Failed)
        {
            // A store that keeps failing must not be hammered; a stop ends the pause.
            std::unique_lock lock(m_mutex);
            // The condition looks at the stop flag only, so notifications of new work do not cut
            // the pause short.
            m_wake.wait_for(lock, m_options.claimRetryPause, [this] { return m_stopping.load(); });
        }
    }
    Log::debug(executorLogFn(), "Executor worker %d finished", KELTO_LOG_SITE, static_cast<int>(index));
}

void Executor::changeBusy(int delta)
{
    if (m_metrics)
    {
        // fetch_add returns the value before the change, so delta is added again: going from 2
        // busy workers to 3 reports 3.
        m_metrics->setBusyWorkers(m_busyWorkers.fetch_add(delta) + delta);
    }
}

// Turns every exception into a Retryable result, so the caller always has an outcome to record.
HandlerResult Executor::runHandler(const registry::TaskTypeDescriptor& descriptor, const ClaimedTask& task)
{
    try
    {
        return descriptor.handler->run(task, m_stopToken);
    }
    catch (const std::exception& e)
    {
        Log::error(executorLogFn(),
                   "Handler for '%s' threw on task '%s': %s",
                   KELTO_LOG_SITE,
                   descriptor.name.c_str(),
                   task.taskId.c_str(),
                   e.what());
        return {Outcome::Retryable, std::string("handler threw: ") + e.what()};
    }
    catch (...)
    {
        // Left alone it would end the worker thread and with it the host process.
        Log::error(executorLogFn(),
                   "Handler for '%s' threw on task '%s': %s",
                   KELTO_LOG_SITE,
                   descriptor.name.c_str(),
                   task.taskId.c_str(),
                   "a non-standard exception");
        return {Outcome::Retryable, "handler threw a non-standard exception"};
    }
}

// Claims one task, publishes it, runs it, records the outcome and unpublishes it, in that order.
// Failed is returned only when the claim itself threw; handler and recording errors still end as
// Done.
Executor::ClaimState Executor::runTask(WorkerState& worker, const Selection& selection)
{
    const auto& descriptor = *selection.descriptor;
    std::optional<ClaimedTask> task;
    try
    {
        task = m_store.claim(descriptor.name, worker.owner, epochSeconds(m_options.wallClock()));
    }
    catch (const std::exception& e)
    {
        // Every failure is counted, but a line is written only when the throttle allows one, and
        // it carries the number of failures it stands for.
        if (const auto report = m_claimFailures->throttle.record(); report.report)
        {
            Log::error(executorLogFn(),
                       "Failed to claim a '%s' task: %s (%llu failed claims %s)",
                       KELTO_LOG_SITE,
                       descriptor.name.c_str(),
                       e.what(),
                       static_cast<unsigned long long>(report.occurrences),
                       report.windowText().c_str());
        }
        return ClaimState::Failed;
    }
    if (!task)
    {
        // The ready mark goes only when a claim finds nothing. After a successful claim it stays,
        // so workers keep drawing tasks of the type until none is left to claim.
        retireType(descriptor.name, selection.sequence);
        return ClaimState::Done;
    }
    // The stop may have arrived during the claim. The handler is not started, and the row keeps
    // its claim and its counters.
    if (m_stopping.load())
    {
        Log::debug(executorLogFn(),
                   "Leaving task '%s' claimed: shutting down before it started",
                   KELTO_LOG_SITE,
                   task->taskId.c_str());
        return ClaimState::Done;
    }
    // Published before the handler starts, so that snapshot() shows the task and its budget for
    // the whole run.
    publish(worker, task->taskId, task->taskType, descriptor.watchdogBudget);
    changeBusy(1);
    // The steady clock keeps changes of the system time out of the measurement, which covers the
    // handler alone and not the claim or the recording.
    const auto started = std::chrono::steady_clock::now();
    const auto result = runHandler(descriptor, *task);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    changeBusy(-1);
    if (m_metrics)
    {
        // Counted before the outcome is stored, so a run is included even if its result cannot be
        // recorded.
        m_metrics->handlerRan(descriptor.name, result.outcome, static_cast<std::uint64_t>(micros));
    }
    // The handler's effects may already have happened when this write fails. The task can then run
    // a second time, so handlers have to tolerate repeats.
    try
    {
        recordOutcome(worker, descriptor, *task, result);
    }
    catch (const std::exception& e)
    {
        Log::error(executorLogFn(),
                   "Failed to record the outcome of task '%s' (type '%s'): %s. The task will be reclaimed and run "
                   "again.",
                   KELTO_LOG_SITE,
                   task->taskId.c_str(),
                   descriptor.name.c_str(),
                   e.what());
    }
    // Only now: while the task is published, a sweep leaves its claim alone.
    unpublish(worker);
    return ClaimState::Done;
}

// Stores either a final result or a return to pending, as applyResult decides. Both writes name
// the owner, so a worker that has lost its claim changes neither the row nor the retirement
// counters.
void Executor::recordOutcome(const WorkerState& worker,
                             const registry::TaskTypeDescriptor& descriptor,
                             const ClaimedTask& task,
                             const HandlerResult& result)
{
    const auto now = epochSeconds(m_options.wallClock());
    // The counters passed are those from the claim, before this run; the decision carries the new
    // values to store.
    const auto decision = registry::applyResult(
        descriptor, m_registry.policy(), result.outcome, task.attempts, task.deferCount, now);
    // An empty detail is stored as no error at all rather than as an empty text.
    const auto lastError = result.detail.empty() ? std::nullopt : std::optional<std::string>(result.detail);
    if (decision.isFinal)
    {
        if (!m_store.setResult(
                task.taskId, worker.owner, decision.status, decision.attempts, decision.deferCount, lastError, now))
        {
            Log::debug(executorLogFn(),
                       "Manager task '%s' is no longer claimed by '%s': its outcome was not recorded",
                       KELTO_LOG_SITE,
                       task.taskId.c_str(),
                       worker.owner.c_str());
            return;
        }
        if (m_metrics)
        {
            m_metrics->taskRetired(descriptor.name, decision.status);
        }
        if (decision.status == TaskStatus::DeadLetter)
        {
            Log::error(executorLogFn(),
                       "Manager task '%s' of type '%s' dead-lettered after %d attempts and %d deferrals: %s",
                       KELTO_LOG_SITE,
                       task.taskId.c_str(),
                       descriptor.name.c_str(),
                       decision.attempts,
                       decision.deferCount,
                       detailOr(result.detail, "no detail"));
        }
        else if (decision.status == TaskStatus::Failed)
        {
            Log::warning(executorLogFn(),
                         "Manager task '%s' of type '%s' failed: %s",
                         KELTO_LOG_SITE,
                         task.taskId.c_str(),
                         descriptor.name.c_str(),
                         detailOr(result.detail, "no detail"));
        }
        return;
    }

    storage::RequeueRequest request;
    request.taskId = task.taskId;
    request.owner = worker.owner;
    request.taskType = descriptor.name;
    request.agentId = task.agentId;
    request.lastError = lastError;
    request.nextAttemptAt = decision.nextAttemptAt;
    request.attempts = decision.attempts;
    request.deferCount = decision.deferCount;
    // Asks the store to let a newer pending row for the same slot win, in which case this task is
    // superseded instead of queued twice.
    request.coalesce = descriptor.coalescePerAgent;
    const auto requeued = m_store.requeue(request);
    if (requeued < 0)
    {
        Log::debug(executorLogFn(),
                   "Manager task '%s' is no longer claimed by '%s': its retry was not recorded",
                   KELTO_LOG_SITE,
                   task.taskId.c_str(),
                   worker.owner.c_str());
        return;
    }
    if (requeued == 1)
    {
        Log::debug(executorLogFn(),
                   "Manager task '%s' superseded: a newer pending '%s' row already holds its slot",
                   KELTO_LOG_SITE,
                   task.taskId.c_str(),
                   descriptor.name.c_str());
        if (m_metrics)
        {
            m_metrics->taskRetired(descriptor.name, TaskStatus::Superseded);
        }
        return;
    }
    // Only the two deferral outcomes are checked here, so an ordinary retry does not log an old
    // deferral count again.
    if (result.outcome == Outcome::NotReady || result.outcome == Outcome::Busy)
    {
        if (decision.deferCount == DEFER_ERROR)
        {
            Log::error(executorLogFn(),
                       "Manager task '%s' of type '%s' has deferred %d times in a row: %s",
                       KELTO_LOG_SITE,
                       task.taskId.c_str(),
                       descriptor.name.c_str(),
                       DEFER_ERROR,
                       result.detail.c_str());
        }
        else if (decision.deferCount == DEFER_WARNING)
        {
            Log::warning(executorLogFn(),
                         "Manager task '%s' of type '%s' has deferred %d times in a row: %s",
                         KELTO_LOG_SITE,
                         task.taskId.c_str(),
                         descriptor.name.c_str(),
                         DEFER_WARNING,
                         result.detail.c_str());
        }
    }
    // A retry that is already due is announced at once. One that lies ahead is not, and needs a
    // later notification such as notifyFromStore once its time has come.
    if (decision.nextAttemptAt <= now)
    {
        notify(descriptor.name);
    }
}

void Executor::runAction(WorkerState& worker, const Selection& selection)
{
    if (m_stopping.load())
    {
        // The signal was consumed at selection and is not restored; workerLoop still releases the
        // group slot.
        return;
    }
    const auto& action = *selection.action;
    // An action has no task row, so its name stands in for both id and type, which makes its run
    // time visible in snapshots too.
    publish(worker, action.name, action.name, action.budget);
    try
    {
        // An exception is logged and swallowed, as it would otherwise end the process. The action
        // is not repeated until it is signalled again.
        action.fn(m_stopToken);
    }
    catch (const std::exception& e)
    {
        Log::error(executorLogFn(), "Periodic action '%s' threw: %s", KELTO_LOG_SITE, action.name.c_str(), e.what());
    }
    catch (...)
    {
        Log::error(
            executorLogFn(), "Periodic action '%s' threw a non-standard exception", KELTO_LOG_SITE, action.name.c_str());
    }
    unpublish(worker);
}

void Executor::publish(WorkerState& worker, const std::string& id, const std::string& type, std::int64_t budget)
{
    // Each worker has its own mutex, so publishing does not compete with selection, and a snapshot
    // sees the four fields change together.
    std::lock_guard lock(worker.mutex);
    worker.taskId = id;
    worker.taskType = type;
    worker.budget = budget;
    worker.startedAt = epochSeconds(m_options.wallClock());
}

void Executor::unpublish(WorkerState& worker)
{
    std::lock_guard lock(worker.mutex);
    // An empty id marks the worker as idle. startedAt keeps its old value, so read it only while
    // an id is set.
    worker.taskId.clear();
    worker.taskType.clear();
    worker.budget = 0;
}

// Locks the workers one after another, so each entry is consistent in itself but the list is not a
// picture of a single instant.
std::vector<Executor::WorkerSnapshot> Executor::snapshot() const
{
    std::vector<WorkerSnapshot> snapshots;
    snapshots.reserve(m_workers.size());
    for (const auto& worker : m_workers)
    {
        std::lock_guard lock(worker->mutex);
        snapshots.push_back({worker->identity, worker->taskId, worker->taskType, worker->startedAt, worker->budget});
    }
    return snapshots;
}

// Needs no lock, because the list of workers and their owner texts are not changed after
// construction.
std::vector<std::string> Executor::ownerStrings() const
{
    std::vector<std::string> owners;
    owners.reserve(m_workers.size());
    for (const auto& worker : m_workers)
    {
        owners.push_back(worker->owner);
    }
    return owners;
}

} // namespace job_registry::execution
