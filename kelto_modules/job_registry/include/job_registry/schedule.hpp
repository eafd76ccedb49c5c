// Schedule, a manager task type's recurring run: its interval or daily time and node scope.
#pragma once

#include <cstdint>
#include <string>

namespace job_registry::schedule
{

enum class NodeScope : std::int32_t
{
    Any = 0,
    // Only where the host says this node is not a worker.
    MasterOnly = 1
};

enum class ScheduleKind : std::int32_t
{
    Interval = 0,
    Daily = 1
};

struct Schedule
{
    std::string id;
    std::string taskType;
    NodeScope nodeScope {NodeScope::Any};
    ScheduleKind kind {ScheduleKind::Interval};
    // Seconds.
    std::int64_t interval {0};
    // Seconds after local midnight.
    std::int64_t dailyOffset {0};
    bool enabled {false};
};

// The first point of the grid through last strictly after now; missed slots are skipped. 0 for no interval.
std::int64_t nextIntervalRun(std::int64_t last, std::int64_t now, std::int64_t interval);
// The next local time of day at offset seconds after midnight, strictly after now.
std::int64_t nextDailyRun(std::int64_t now, std::int64_t offset);
std::int64_t nextRun(const Schedule& schedule, std::int64_t last, std::int64_t now);
// The first run after a start, from the row the last run of the module left.
std::int64_t startupNextRun(const Schedule& schedule,
                            bool hadRow,
                            std::int64_t storedNextRun,
                            bool storedEnabled,
                            std::int64_t now);
// Only a node known to be the master (worker state 0) runs master-only schedules.
bool nodeAllows(NodeScope scope, int workerState);

} // namespace job_registry::schedule
