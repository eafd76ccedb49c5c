// TaskMetrics, the job registry's counters of task creations, claims, outcomes and polls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <job_registry/taskModel.hpp>
#include <metrics/iManager.hpp>

namespace job_registry::metrics
{

// Every instrument the job registry keeps about its tasks, created once so reporting is a lookup and an add.
// Events with no instrument count nothing; creations of unregistered types count under "unknown".
class TaskMetrics
{
public:
    struct TypeCounters
    {
        // Indexed by CreateResult.
        std::array<std::shared_ptr<kelto::metrics::ICounter>, 4> created;
        // completed, failed, dead_letter, superseded.
        std::array<std::shared_ptr<kelto::metrics::ICounter>, 4> retired;
        // Indexed by Outcome.
        std::array<std::shared_ptr<kelto::metrics::ICounter>, 7> outcomes;
    };

    // Throws std::invalid_argument for a type named "unknown", the bucket of unregistered types.
    TaskMetrics(std::shared_ptr<kelto::metrics::IManager> manager, const std::vector<std::string>& typeNames);

    void taskCreated(std::string_view type, CreateResult result);
    void taskRetired(std::string_view type, TaskStatus status);
    void handlerRan(std::string_view type, Outcome outcome, std::uint64_t micros);
    void agentTaskCreated();
    void agentTasksDelivered(std::uint64_t count);
    void setBusyWorkers(std::int64_t busy);
    void tasksReclaimed(std::uint64_t count);
    void registerPull(const std::string& name,
                      std::function<std::uint64_t()> fn,
                      const std::string& description,
                      const std::string& unit);

    const TypeCounters* countersFor(std::string_view type) const;

private:
    std::shared_ptr<kelto::metrics::IManager> m_manager;
    std::map<std::string, TypeCounters, std::less<>> m_byType;
    std::array<std::shared_ptr<kelto::metrics::ICounter>, 4> m_unknownCreated;
    std::shared_ptr<kelto::metrics::IHistogram> m_handlerDuration;
    std::shared_ptr<kelto::metrics::IGaugeInt> m_busyWorkers;
    std::shared_ptr<kelto::metrics::ICounter> m_agentTasksCreated;
    std::shared_ptr<kelto::metrics::ICounter> m_agentTasksDelivered;
    std::shared_ptr<kelto::metrics::ICounter> m_tasksReclaimed;
};

} // namespace job_registry::metrics
