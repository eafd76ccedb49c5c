// The engine's task scheduler: worker threads running tasks in order of due time
// on an injectable clock.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <kelto_clock/steadyClock.hpp>
#include <scheduler/ischeduler.hpp>

namespace scheduler
{
using TimePoint = std::chrono::steady_clock::time_point;

// Record of a scheduled task. Each queue entry is the very record its
// registration made, so a stale entry is recognised after a remove and re-add.
struct ScheduledTask
{
    std::string name;
    int64_t interval {0};
    bool runImmediately {false};
    int cpuPriority {0};
    std::function<void()> taskFunction;
    std::function<int64_t()> nextIntervalFunction;
    TimePoint nextRunTime {};
    bool oneTime {false};
};

// Where the scheduler reads the time. A test clock that jumps needs a short
// maxWait, the longest real wait before a worker reads the clock again.
struct SchedulerTiming
{
    portald::common::SteadyClock now {portald::common::steadyNowNs};
    std::chrono::nanoseconds maxWait {std::chrono::hours(24)};
};

class Scheduler final : public IScheduler
{
public:
    // Fewer than 2 threads become 2. No thread runs before start.
    explicit Scheduler(int threadCount, SchedulerTiming timing = {});
    ~Scheduler() override;

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void scheduleTask(std::string_view name, TaskConfig&& config) override;
    void scheduleTaskFirst(std::string_view name) override;
    void removeTask(std::string_view name) override;
    std::size_t getActiveTasksCount() const override;
    std::size_t getThreadCount() const override;

    void start();
    // Lets running tasks finish, joins the workers and forgets every task; final.
    void stop();

private:
    using TaskPtr = std::shared_ptr<ScheduledTask>;

    void enqueue(TaskPtr task);
    TaskPtr getNextTask();
    bool isCurrentRegistration(const TaskPtr& task) const;
    void workerThread();
    void executeTask(const ScheduledTask& task);
    void reschedule(TaskPtr task);

    std::atomic<bool> m_running {false};
    std::vector<std::thread> m_workers;

    mutable std::mutex m_registryMutex;
    std::unordered_map<std::string, TaskPtr> m_registry;

    std::mutex m_queueMutex;
    std::list<TaskPtr> m_queue;
    std::condition_variable m_wakeUp;
    std::atomic<bool> m_stopRequested {false};

    int m_threadCount;
    SchedulerTiming m_timing;
};
} // namespace scheduler
