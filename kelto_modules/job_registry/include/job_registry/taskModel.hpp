// The job registry's task records, statuses, outcomes and their texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace job_registry
{

// The status texts are stored in MANAGER_TASKS.STATUS; all texts appear in API answers and metric names.
enum class TaskStatus : int
{
    Pending = 0,
    Claimed = 1,
    Completed = 2,
    Failed = 3,
    DeadLetter = 4,
    Superseded = 5
};

enum class Outcome : int
{
    Ok = 0,
    Retryable = 1,
    Timeout = 2,
    Terminal = 3,
    NotReady = 4,
    Busy = 5,
    Incomplete = 6
};

enum class CreateResult : int
{
    Created = 0,
    Coalesced = 1,
    Collided = 2,
    QueueFull = 3
};

// A value outside the enumeration reads as its first text.
std::string_view toString(TaskStatus status);
std::string_view toString(Outcome outcome);
std::string_view toString(CreateResult result);

// Exact, case-sensitive match of one of the six status texts.
std::optional<TaskStatus> taskStatusFromString(std::string_view text);

// Work stored for one agent to pick up; its status lives in TASKS.STATUS only.
struct AgentTask
{
    std::string taskId;
    std::string agentId;
    std::string taskType;
    std::string payload;
    std::int64_t createTime {0};
};

// One full row of MANAGER_TASKS.
struct ManagerTask
{
    std::string taskId;
    std::string taskType;
    std::string payload;
    std::optional<std::string> agentId;
    std::int64_t createTime {0};
    TaskStatus status {TaskStatus::Pending};
    std::optional<std::string> owner;
    std::optional<std::int64_t> claimTime;
    std::int32_t attempts {0};
    std::int32_t deferCount {0};
    std::optional<std::string> lastError;
    std::int64_t nextAttemptAt {0};
    std::optional<std::string> scheduleId;
    std::optional<std::int64_t> scheduledRunAt;
    std::optional<std::int64_t> endTime;
};

struct ManagerTaskSummary
{
    std::string taskId;
    std::optional<std::string> agentId;
    TaskStatus status {TaskStatus::Pending};
    std::int64_t createTime {0};
    std::optional<std::string> lastError;
};

// What a claim hands to a handler; the counters are those before this run.
struct ClaimedTask
{
    std::string taskId;
    std::string taskType;
    std::string payload;
    std::optional<std::string> agentId;
    std::int32_t attempts {0};
    std::int32_t deferCount {0};
};

struct HandlerResult
{
    Outcome outcome {Outcome::Ok};
    std::string detail;
};

// Set once by its owner when work must end; read from any thread.
class StopToken
{
public:
    bool stopRequested() const { return m_stop.load(std::memory_order_acquire); }
    void requestStop() { m_stop.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_stop {false};
};

} // namespace job_registry
