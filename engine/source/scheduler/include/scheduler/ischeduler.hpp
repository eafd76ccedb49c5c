// The interface of the engine's task scheduler: named one-time and recurring tasks
// such as the content, geo and IOC syncs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace scheduler
{
// Description of one task; its callables are moved out by scheduleTask.
struct TaskConfig
{
    // Seconds between runs; 0 makes the task one-time.
    int64_t interval {0};
    // A recurring task's first run is due at once instead of one interval later.
    bool runImmediately {false};
    // Nice value of the worker while the task runs; 0 leaves it alone.
    int cpuPriority {0};
    std::function<void()> taskFunction;
    // Asked at each rescheduling for the next delay in seconds; 0 keeps `interval`.
    std::function<int64_t()> nextIntervalFunction;
};

// Named one-time and recurring tasks, run on worker threads in order of due time.
class IScheduler
{
public:
    virtual ~IScheduler() = default;

    // Throws std::invalid_argument for an empty function, std::runtime_error for a name in use.
    virtual void scheduleTask(std::string_view name, TaskConfig&& config) = 0;
    // Makes a registered task's queued run due at once; std::invalid_argument when not registered.
    virtual void scheduleTaskFirst(std::string_view name) = 0;
    // A running task finishes; it is not run or rescheduled afterwards.
    virtual void removeTask(std::string_view name) = 0;
    virtual std::size_t getActiveTasksCount() const = 0;
    virtual std::size_t getThreadCount() const = 0;
};
} // namespace scheduler
