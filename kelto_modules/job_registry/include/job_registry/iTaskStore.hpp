// ITaskStore, the job registry's tasks database: agent tasks, manager tasks, schedules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <job_registry/taskModel.hpp>

namespace job_registry::storage
{

struct CreateManagerTaskRequest
{
    std::string taskId;
    std::string taskType;
    std::string payload;
    std::optional<std::string> agentId;
    std::optional<std::string> scheduleId;
    std::optional<std::int64_t> scheduledRunAt;
    std::int64_t createTime {0};
    // Absent: the row is due at createTime.
    std::optional<std::int64_t> nextAttemptAt;
    // Join a pending row of the same agent and type instead of adding one.
    bool coalesce {false};
    // Cap on the type's pending rows; 0 means none.
    std::int32_t maxPending {0};
};

struct CreateManagerTaskResult
{
    CreateResult result {CreateResult::Created};
    // The request's id for created and collided, the joined row's for coalesced, empty for queue_full.
    std::string taskId;
};

struct RequeueRequest
{
    std::string taskId;
    // The claim owner the caller holds or read: a row no longer claimed by it is left alone.
    std::string owner;
    std::optional<std::string> taskType;
    std::optional<std::string> agentId;
    std::optional<std::string> lastError;
    std::int64_t nextAttemptAt {0};
    std::int32_t attempts {0};
    std::int32_t deferCount {0};
    bool coalesce {false};
};

struct ClaimedRow
{
    std::string taskId;
    std::string taskType;
    std::optional<std::string> agentId;
    std::string owner;
    std::int64_t claimTime {0};
    std::int32_t attempts {0};
    std::int32_t deferCount {0};
};

struct DueType
{
    std::string taskType;
    // The earliest NEXT_ATTEMPT_AT of the type's pending rows.
    std::int64_t nextAttemptAt {0};
};

struct ScheduleRow
{
    std::string scheduleId;
    std::int64_t nextRunAt {0};
    bool enabled {false};
};

struct RetentionRules
{
    // Completed, failed and superseded rows that ended before this go; absent skips the rule.
    std::optional<std::int64_t> finishedBefore;
    std::optional<std::int64_t> deadLetterBefore;
    // Finished runs kept per schedule; 0 skips the rule.
    std::int32_t historyPerSchedule {0};
    // Row ceiling of MANAGER_TASKS; 0 skips the rule.
    std::int32_t maxRows {0};
};

struct RetentionCounts
{
    std::int64_t deletedByAge {0};
    std::int64_t deletedByHistory {0};
    std::int64_t deletedByCap {0};
    std::int64_t rowsLeft {0};
};

// The only way into the tasks database. Writes commit at once ("immediate") or share a transaction that is
// committed once it is a commit window old, at the next immediate write or at flushWrites ("windowed").
// Failures throw; a failed write undoes only its own changes.
class ITaskStore
{
public:
    virtual ~ITaskStore() = default;

    // True when the task is stored, by this call or before it under the same id; false when another
    // task (other agent, type, payload or time) holds its id. Immediate.
    virtual bool createAgentTask(const AgentTask& task) = 0;
    virtual std::vector<bool> createAgentTasks(const std::vector<AgentTask>& tasks) = 0;
    // Oldest first, marked delivered (windowed); a limit below 1 means 100.
    virtual std::vector<AgentTask> takePendingAgentTasks(const std::string& agentId, int limit) = 0;
    virtual std::int64_t expireAgentTasks(std::int64_t cutoff, int batch) = 0;
    virtual std::int64_t deleteOldAgentTasks(std::int64_t cutoff, int batch) = 0;

    virtual CreateManagerTaskResult createManagerTask(const CreateManagerTaskRequest& request) = 0;
    virtual std::optional<ClaimedTask> claim(const std::string& taskType, const std::string& owner, std::int64_t now) = 0;
    // 1 superseded, 0 back to pending, -1 the row is not claimed by the request's owner (nothing written).
    virtual std::int32_t requeue(const RequeueRequest& request) = 0;
    // Final statuses only (std::invalid_argument otherwise); false when the row is not claimed by owner.
    virtual bool setResult(const std::string& taskId,
                           const std::string& owner,
                           TaskStatus status,
                           std::int32_t attempts,
                           std::int32_t deferCount,
                           const std::optional<std::string>& lastError,
                           std::int64_t endTime) = 0;

    virtual std::optional<ManagerTask> getManagerTask(const std::string& taskId) = 0;
    virtual std::optional<ManagerTask> getManagerTaskByAgent(const std::string& agentId,
                                                             const std::string& taskType) = 0;
    virtual std::vector<ManagerTaskSummary> listManagerTasks(const std::string& taskType,
                                                             const std::optional<TaskStatus>& status,
                                                             const std::string& afterTaskId,
                                                             std::int32_t limit) = 0;
    virtual std::int64_t countManagerTasks(const std::string& taskType, TaskStatus status) = 0;
    virtual std::vector<DueType> pendingTypes() = 0;
    virtual std::optional<std::int64_t> minPendingNextAttemptAt() = 0;
    virtual std::vector<std::string> distinctPendingTaskTypes() = 0;
    virtual std::int64_t failPendingByType(const std::string& taskType,
                                           const std::string& lastError,
                                           std::int64_t endTime) = 0;
    // An empty owner pages through every claimed row.
    virtual std::vector<ClaimedRow> claimedRows(const std::string& owner,
                                                const std::string& afterTaskId,
                                                std::int32_t limit) = 0;

    virtual RetentionCounts applyRetention(const RetentionRules& rules) = 0;
    // The row as it was before the call.
    virtual std::optional<ScheduleRow> upsertSchedule(const std::string& scheduleId,
                                                      std::int64_t nextRunAt,
                                                      bool enabled) = 0;
    virtual void setScheduleNextRun(const std::string& scheduleId, std::int64_t nextRunAt) = 0;
    virtual std::vector<ScheduleRow> dueSchedules(std::int64_t now) = 0;
    virtual bool scheduleHasActiveRun(const std::string& scheduleId) = 0;
    virtual std::optional<std::int64_t> minScheduleNextRun() = 0;

    virtual void flushWrites() = 0;
    // True when a reader blocked the truncating checkpoint.
    virtual bool checkpointWal() = 0;
    // Releases up to maxPages free pages; returns the free pages left.
    virtual std::int64_t compactStep(int maxPages) = 0;
    virtual std::optional<std::string> getMetadata(const std::string& key) = 0;
    virtual void setMetadata(const std::string& key, const std::string& value) = 0;
};

} // namespace job_registry::storage
