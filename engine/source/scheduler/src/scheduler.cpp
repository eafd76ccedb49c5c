// The scheduler: registering and removing tasks, workers taking the next due task,
// stale entries after a re-add, overflow-safe due times and rescheduling.
#include <scheduler/scheduler.hpp>

#include <algorithm>
#include <stdexcept>

#include <base/logging.hpp>
#include <base/process.hpp>

#include "threadPriority.hpp"

namespace scheduler
{
namespace
{
// About 9.2e9 seconds overflow the clock's count: such a task is due when the
// clock ends, never at once.
TimePoint dueAfter(TimePoint now, int64_t seconds)
{
    // Ticks of the clock in one second, so whole seconds can be scaled with plain integer
    // arithmetic.
    constexpr auto PER_SECOND = TimePoint::duration(std::chrono::seconds(1)).count();
    TimePoint::rep ticks = 0;
    TimePoint::rep due = 0;
    if (__builtin_mul_overflow(seconds, PER_SECOND, &ticks)
        || __builtin_add_overflow(now.time_since_epoch().count(), ticks, &due))
    {
        // The sign of the request picks the end of the clock: a positive overflow lands at the
        // last time point, a negative one at the first, which is already due.
        return seconds > 0 ? TimePoint::max() : TimePoint::min();
    }
    return TimePoint(TimePoint::duration(due));
}

TimePoint nowOf(const SchedulerTiming& timing)
{
    // The timing source supplies nanoseconds; they are cast to the clock's own tick, so they
    // compare directly with the stored due times.
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(timing.now())));
}
} // namespace

Scheduler::Scheduler(int threadCount, SchedulerTiming timing)
    : m_threadCount(std::max(threadCount, 2))
    , m_timing(std::move(timing))
{
}

Scheduler::~Scheduler()
{
    // Joins the workers if the scheduler is running. If it was never started, stop() returns early
    // without setting the stop flag, which is why the flag is set again below.
    stop();
    {
        std::lock_guard lock(m_queueMutex);
        m_stopRequested.exchange(true);
    }
    m_wakeUp.notify_all();
}

void Scheduler::scheduleTask(std::string_view name, TaskConfig&& config)
{
    // Checked before anything is registered, so a refused call leaves the name free.
    if (!config.taskFunction)
    {
        throw std::invalid_argument("Task function cannot be null");
    }

    auto task = std::make_shared<ScheduledTask>();
    task->name = std::string(name);
    task->interval = config.interval;
    task->runImmediately = config.runImmediately;
    task->cpuPriority = config.cpuPriority;
    task->taskFunction = std::move(config.taskFunction);
    task->nextIntervalFunction = std::move(config.nextIntervalFunction);
    // An interval of 0 marks a one-time task, which is due at once whatever runImmediately says.
    task->oneTime = task->interval == 0;
    const auto now = nowOf(m_timing);
    // With an interval of 10 and the clock at 3600 s, the first run is due at 3610 s, or at 3600 s
    // when runImmediately is set.
    task->nextRunTime = (task->oneTime || task->runImmediately) ? now : dueAfter(now, task->interval);

    {
        // Registration comes before queueing: a worker that popped an unregistered task would drop
        // it as removed. The lock ends before enqueue() takes the queue mutex, so the two mutexes
        // are not held together.
        std::lock_guard lock(m_registryMutex);
        if (m_registry.contains(task->name))
        {
            throw std::runtime_error("Task with name '" + task->name + "' already exists");
        }
        m_registry.emplace(task->name, task);
    }
    enqueue(std::move(task));
}

void Scheduler::enqueue(TaskPtr task)
{
    {
        std::lock_guard lock(m_queueMutex);
        // A recurring task that finishes during shutdown is dropped here instead of going back
        // into the queue.
        if (m_stopRequested)
        {
            return;
        }
        // Before the first entry due at the same time or later: equal times run newest first.
        auto position = std::lower_bound(m_queue.begin(),
                                         m_queue.end(),
                                         task->nextRunTime,
                                         [](const TaskPtr& entry, TimePoint due) { return entry->nextRunTime < due; });
        // Into due times 10, 20, 20 a new 20 goes at index 1, ahead of both equal entries.
        m_queue.insert(position, std::move(task));
    }
    // The new entry may be due before the one a worker is sleeping towards; the woken worker looks
    // at the front again.
    m_wakeUp.notify_one();
}

void Scheduler::scheduleTaskFirst(std::string_view name)
{
    TaskPtr registration;
    {
        std::lock_guard lock(m_registryMutex);
        auto found = m_registry.find(std::string(name));
        if (found == m_registry.end())
        {
            throw std::invalid_argument("Task with name '" + std::string(name) + "' is not registered");
        }
        registration = found->second;
    }

    bool moved = false;
    {
        std::lock_guard lock(m_queueMutex);
        // Compares pointers, not names, so an older entry left behind by a removed task of the
        // same name is not the one moved.
        auto entry = std::find(m_queue.begin(), m_queue.end(), registration);
        if (entry != m_queue.end())
        {
            m_queue.erase(entry);
            // The clock's zero point is always past, so the queue stays sorted.
            registration->nextRunTime = TimePoint {};
            m_queue.push_front(registration);
            moved = true;
        }
    }
    if (moved)
    {
        m_wakeUp.notify_one();
        LOG_DEBUG("[Scheduler] Task '{}' moved to front of queue", name);
    }
    else
    {
        LOG_WARNING("[Scheduler] Task '{}' not in queue (mid-execution); skipping reprioritization", name);
    }
}

void Scheduler::removeTask(std::string_view name)
{
    std::lock_guard lock(m_registryMutex);
    // Only the registration goes; an unknown name changes nothing. A queued entry stays until it
    // comes due and is then discarded by a worker, and a run in progress finishes without being
    // rescheduled.
    m_registry.erase(std::string(name));
}

std::size_t Scheduler::getActiveTasksCount() const
{
    std::lock_guard lock(m_registryMutex);
    return m_registry.size();
}

std::size_t Scheduler::getThreadCount() const
{
    return static_cast<std::size_t>(m_threadCount);
}

void Scheduler::start()
{
    // The exchange lets one caller through; a second start() while running creates no more
    // threads. The flag must be true before the threads exist, because workerThread() loops on it.
    if (m_running.exchange(true))
    {
        return;
    }
    LOG_DEBUG("[Scheduler] Starting scheduler with {} threads...", m_threadCount);
    m_workers.reserve(static_cast<std::size_t>(m_threadCount));
    for (int i = 0; i < m_threadCount; ++i)
    {
        m_workers.emplace_back(&Scheduler::workerThread, this);
    }
}

void Scheduler::stop()
{
    if (!m_running.exchange(false))
    {
        return;
    }
    LOG_INFO("[Scheduler] Requesting scheduler shutdown...");
    {
        // The flag changes under the queue mutex, so a worker cannot test it, miss the
        // notification and then go to sleep.
        std::lock_guard lock(m_queueMutex);
        m_stopRequested.exchange(true);
    }
    m_wakeUp.notify_all();
    for (auto& worker : m_workers)
    {
        if (worker.joinable())
        {
            // Waits for a task in progress to return. The queue and registry are cleared only
            // after the workers have ended.
            worker.join();
        }
    }
    m_workers.clear();
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.clear();
    }
    {
        std::lock_guard lock(m_registryMutex);
        m_registry.clear();
    }
    LOG_INFO("[Scheduler] Scheduler stopped.");
}

// Blocks until the front task is due and hands it over, or returns null once a stop is requested,
// even if due tasks remain.
Scheduler::TaskPtr Scheduler::getNextTask()
{
    std::unique_lock lock(m_queueMutex);
    while (true)
    {
        if (m_stopRequested)
        {
            return nullptr;
        }
        if (m_queue.empty())
        {
            m_wakeUp.wait_for(lock, m_timing.maxWait, [this] { return m_stopRequested || !m_queue.empty(); });
            continue;
        }
        const auto now = nowOf(m_timing);
        const auto due = m_queue.front()->nextRunTime;
        if (due > now)
        {
            // No predicate is needed, since the loop re-reads the front and the clock after each
            // wake-up. The cap matters because the supplied clock may move differently from the
            // real time waited: with a cap of 1 ms, a task 10 s away is checked again about every
            // millisecond.
            m_wakeUp.wait_for(lock, std::min<std::chrono::nanoseconds>(due - now, m_timing.maxWait));
            continue;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        return task;
    }
}

bool Scheduler::isCurrentRegistration(const TaskPtr& task) const
{
    std::lock_guard lock(m_registryMutex);
    auto found = m_registry.find(task->name);
    // A name removed and added again maps to a different object, so comparing the pointer tells
    // the stale entry from the new one.
    return found != m_registry.end() && found->second == task;
}

void Scheduler::workerThread()
{
    base::process::setThreadName("sched-worker");
    while (m_running)
    {
        auto task = getNextTask();
        if (!task)
        {
            return;
        }
        if (!isCurrentRegistration(task))
        {
            LOG_DEBUG("[Scheduler] Task '{}' was removed before execution", task->name);
            continue;
        }

        LOG_DEBUG("[Scheduler] Executing task '{}'", task->name);
        executeTask(*task);

        if (task->oneTime || task->interval == 0)
        {
            {
                // Only this registration: a newer task of the same name stays.
                std::lock_guard lock(m_registryMutex);
                auto found = m_registry.find(task->name);
                if (found != m_registry.end() && found->second == task)
                {
                    m_registry.erase(found);
                }
            }
            LOG_DEBUG("[Scheduler] Removed one-time task '{}' after execution", task->name);
            continue;
        }
        // Asked again after the run, because the task may have been removed or replaced while it
        // was executing.
        if (isCurrentRegistration(task))
        {
            reschedule(std::move(task));
        }
    }
}

void Scheduler::reschedule(TaskPtr task)
{
    LOG_DEBUG("[Scheduler] Rescheduling recurring task '{}'", task->name);
    int64_t delay = task->interval;
    if (task->nextIntervalFunction)
    {
        try
        {
            // An answer of 0 means no change; any other value replaces the interval for the next
            // run only.
            if (const auto next = task->nextIntervalFunction(); next != 0)
            {
                delay = next;
            }
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[Scheduler] Next interval of task '{}' failed, using its regular interval: {}",
                        task->name,
                        e.what());
        }
        catch (...)
        {
            LOG_WARNING("[Scheduler] Next interval of task '{}' failed, using its regular interval", task->name);
        }
    }
    // Counted from the end of the run, not from the last due time: a 3 s run with an interval of
    // 10 starts again 13 s after its previous start. No queue lock is needed for the write, as the
    // task is in no queue here.
    task->nextRunTime = dueAfter(nowOf(m_timing), delay);
    enqueue(std::move(task));
}

void Scheduler::executeTask(const ScheduledTask& task)
{
    if (!task.taskFunction)
    {
        return;
    }
    if (task.cpuPriority != 0)
    {
        setCurrentThreadPriority(task.cpuPriority);
    }
    // An exception leaving the thread function would end the whole process, so both handlers log
    // it and the worker goes on.
    try
    {
        task.taskFunction();
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[Scheduler] Error executing task '{}': {}", task.name, e.what());
    }
    catch (...)
    {
        LOG_WARNING("[Scheduler] Unknown error executing task '{}'", task.name);
    }
    if (task.cpuPriority != 0)
    {
        // Asks for nice 0, not for whatever value the thread had before, because this worker goes
        // on to run other tasks.
        setCurrentThreadPriority(0);
    }
}
} // namespace scheduler
