// Scheduler, the job registry's housekeeping thread: scheduled runs, sweeps, retention.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <job_registry/executor.hpp>
#include <job_registry/hostOps.hpp>
#include <job_registry/iTaskStore.hpp>
#include <job_registry/schedule.hpp>
#include <job_registry/sweeper.hpp>
#include <job_registry/taskMetrics.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace job_registry::schedule
{

// The housekeeping thread: spawns scheduled runs, sweeps claims, expires and retains rows, compacts and
// checkpoints the store, signals the size rotation and wakes the executor.
class Scheduler
{
public:
    struct Options
    {
        // Seconds.
        std::int64_t pollInterval {60};
        std::int64_t sweepInterval {60};
        std::int64_t retentionInterval {300};
        std::int64_t sizeCheckInterval {60};
        bool sizeCheckEnabled {false};
        std::int64_t taskTtl {3600};
        std::int64_t agentTaskRetention {86400};
        std::int32_t retentionDays {7};
        std::int32_t deadLetterRetentionDays {30};
        std::int32_t historyPerSchedule {20};
        std::int32_t maxRows {100000};
        portald::common::SystemClock wallClock {portald::common::systemNow};
        // The pause between batches of a long deletion or compaction.
        std::function<void(std::chrono::milliseconds)> pause {[](std::chrono::milliseconds length)
                                                               { std::this_thread::sleep_for(length); }};
    };

    Scheduler(storage::ITaskStore& store,
              execution::Executor& executor,
              execution::Sweeper& sweeper,
              host::IHostOps& ops,
              std::vector<Schedule> schedules,
              Options options,
              std::shared_ptr<metrics::TaskMetrics> metrics);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Runs the start-up sequence on the calling thread, then starts the loop. Once only.
    void start();
    void stop();
    // Ends the current wait, so the next deadline is worked out again at once.
    void wake();

    // One pass of the loop at now; throws what its steps throw.
    void runPass(std::int64_t now);
    void spawnDueRuns(std::int64_t now);
    void runRetention(std::int64_t now);
    std::int64_t computeNextWake(std::int64_t now);
    void reconcileSchedules();

private:
    void startupSequence();
    void loop();
    void compact();
    void checkpointWal();
    std::int64_t deleteInBatches(std::int64_t (storage::ITaskStore::*step)(std::int64_t, int), std::int64_t cutoff);
    const Schedule* findSchedule(const std::string& id) const;

    storage::ITaskStore& m_store;
    execution::Executor& m_executor;
    execution::Sweeper& m_sweeper;
    host::IHostOps& m_ops;
    std::vector<Schedule> m_schedules;
    Options m_options;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
    std::atomic<bool> m_stopRequested {false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_wakeRequested {false};
    std::thread m_thread;
    std::int64_t m_nextSweepAt {0};
    std::int64_t m_nextRetentionAt {0};
    std::int64_t m_nextSizeCheckAt {std::numeric_limits<std::int64_t>::max()};
};

} // namespace job_registry::schedule
