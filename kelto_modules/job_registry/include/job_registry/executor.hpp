// Executor, the job registry's worker pool that claims due manager tasks and runs their handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <job_registry/iTaskStore.hpp>
#include <job_registry/ownerIdentity.hpp>
#include <job_registry/taskMetrics.hpp>
#include <job_registry/taskRegistry.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace job_registry::execution
{

// A fixed pool of workers that claim due manager tasks under their own owner string, run the type's handler and
// write the retry decision back; also runs signalled periodic actions. Work becomes visible only through wake-ups.
class Executor
{
public:
    struct Options
    {
        std::int32_t workers {1};
        std::int64_t claimGrace {30};
        // How long a worker waits after a failed claim before it tries again; a stop ends the wait.
        std::chrono::milliseconds claimRetryPause {1000};
        portald::common::SystemClock wallClock {portald::common::systemNow};
    };

    struct PeriodicAction
    {
        std::string name;
        std::string group;
        std::function<void(const StopToken&)> fn;
        std::int64_t budget {0};
    };

    struct WorkerSnapshot
    {
        OwnerIdentity identity;
        std::string taskId;
        std::string taskType;
        std::int64_t startedAt {0};
        std::int64_t budget {0};
    };

    Executor(storage::ITaskStore& store,
             const registry::TaskRegistry& registry,
             Options options,
             std::shared_ptr<metrics::TaskMetrics> metrics);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Before start only.
    void registerPeriodicAction(std::shared_ptr<PeriodicAction> action);
    void start();
    void stop();

    void notify(std::string_view type);
    void notifyTypes(const std::vector<std::string>& types);
    void notifyFromStore();
    void signalPeriodicAction(std::string_view name);
    void releaseGroup(std::string_view group);
    void retireType(std::string_view type, std::uint64_t sequence);

    std::vector<WorkerSnapshot> snapshot() const;
    std::vector<std::string> ownerStrings() const;

private:
    struct WorkerState
    {
        OwnerIdentity identity;
        std::string owner;
        mutable std::mutex mutex;
        std::string taskId;
        std::string taskType;
        std::int64_t startedAt {0};
        std::int64_t budget {0};
    };

    struct Selection
    {
        const registry::TaskTypeDescriptor* descriptor {nullptr};
        const PeriodicAction* action {nullptr};
        std::uint64_t sequence {0};
        std::string group;
    };

    // Whether the claim left the worker able to go on at once.
    enum class ClaimState
    {
        Done,
        Failed
    };

    void workerLoop(std::size_t index);
    bool hasEligibleLocked() const;
    std::optional<Selection> selectLocked();
    std::optional<Selection> findLocked() const;
    bool groupHasRoomLocked(const std::string& group, std::int32_t cap) const;
    ClaimState runTask(WorkerState& worker, const Selection& selection);
    void runAction(WorkerState& worker, const Selection& selection);
    void recordOutcome(const WorkerState& worker,
                       const registry::TaskTypeDescriptor& descriptor,
                       const ClaimedTask& task,
                       const HandlerResult& result);
    HandlerResult runHandler(const registry::TaskTypeDescriptor& descriptor, const ClaimedTask& task);
    void publish(WorkerState& worker, const std::string& id, const std::string& type, std::int64_t budget);
    void unpublish(WorkerState& worker);
    void markReadyLocked(std::string_view type);
    void changeBusy(int delta);

    storage::ITaskStore& m_store;
    const registry::TaskRegistry& m_registry;
    Options m_options;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
    StopToken m_stopToken;
    std::atomic<bool> m_stopping {false};
    std::atomic<std::int32_t> m_busyWorkers {0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, std::uint64_t, std::less<>> m_readyTypes;
    std::uint64_t m_nextSequence {1};
    std::map<std::string, std::int32_t, std::less<>> m_groupsInFlight;
    std::vector<std::shared_ptr<PeriodicAction>> m_actions;
    std::set<std::string, std::less<>> m_signalledActions;
    std::uint64_t m_typeCursor {0};
    std::vector<std::unique_ptr<WorkerState>> m_workers;
    std::vector<std::thread> m_threads;
    struct ClaimFailureThrottle;
    std::unique_ptr<ClaimFailureThrottle> m_claimFailures;
};

} // namespace job_registry::execution
