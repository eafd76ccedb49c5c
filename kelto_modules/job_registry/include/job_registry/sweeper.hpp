// Sweeper, which returns the claims of dead workers and reports work past its budget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <job_registry/executor.hpp>
#include <job_registry/iTaskStore.hpp>
#include <job_registry/taskMetrics.hpp>
#include <job_registry/taskRegistry.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace job_registry::execution
{

// Returns claimed rows whose worker is gone to pending, fails pending rows of types this build lacks, and reports
// work running past its budget. Called from the scheduler thread only.
class Sweeper
{
public:
    struct Options
    {
        std::int64_t claimGrace {30};
        std::int64_t watchdogGrace {30};
        portald::common::SystemClock wallClock {portald::common::systemNow};
    };

    Sweeper(storage::ITaskStore& store,
            const registry::TaskRegistry& registry,
            Executor& executor,
            Options options,
            std::shared_ptr<metrics::TaskMetrics> metrics);

    // True when the row was still claimed as read and went back to pending (or was superseded).
    bool reclaim(const storage::ClaimedRow& row);
    // An empty owner examines every claimed row.
    std::int64_t sweepPages(const std::string& owner);
    std::int64_t sweepAll();
    std::int64_t sweepOwn();
    void runWatchdog();
    std::int64_t reapOrphanedTypes();

private:
    storage::ITaskStore& m_store;
    const registry::TaskRegistry& m_registry;
    Executor& m_executor;
    Options m_options;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
};

} // namespace job_registry::execution
