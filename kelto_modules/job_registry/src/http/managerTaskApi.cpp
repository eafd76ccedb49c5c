// The task API's manager task routes: creation, lookup, listing and pending summaries.
#include "apiHandlers.hpp"

namespace job_registry::http
{
namespace
{
constexpr std::int32_t UNREGISTERED_MAX_PENDING = 100;
constexpr std::int32_t DEFAULT_LIMIT = 100;

ApiResponse unknownStatus(const std::string& status)
{
    return parsingError("unknown status '" + status + "'");
}
} // namespace

nlohmann::json toJson(const ManagerTask& task)
{
    nlohmann::json out {{"task_id", task.taskId},
                        {"task_type", task.taskType},
                        {"payload", task.payload},
                        {"create_time", task.createTime},
                        {"status", std::string(toString(task.status))},
                        {"attempts", task.attempts},
                        {"defer_count", task.deferCount},
                        {"next_attempt_at", task.nextAttemptAt}};
    if (task.agentId)
    {
        out["agent_id"] = *task.agentId;
    }
    if (task.owner)
    {
        out["owner"] = *task.owner;
    }
    if (task.claimTime)
    {
        out["claim_time"] = *task.claimTime;
    }
    if (task.lastError)
    {
        out["last_error"] = *task.lastError;
    }
    if (task.scheduleId)
    {
        out["schedule_id"] = *task.scheduleId;
    }
    if (task.scheduledRunAt)
    {
        out["scheduled_run_at"] = *task.scheduledRunAt;
    }
    if (task.endTime)
    {
        out["end_time"] = *task.endTime;
    }
    return out;
}

nlohmann::json toJson(const ManagerTaskSummary& summary)
{
    nlohmann::json out {{"task_id", summary.taskId},
                        {"status", std::string(toString(summary.status))},
                        {"create_time", summary.createTime}};
    if (summary.agentId)
    {
        out["agent_id"] = *summary.agentId;
    }
    if (summary.lastError)
    {
        out["last_error"] = *summary.lastError;
    }
    return out;
}

ApiResponse ApiHandlers::createManagerTask(const nlohmann::json& body)
{
    storage::CreateManagerTaskRequest request;
    auto taskIdText = requiredText(body, "task_id");
    if (!taskIdText)
    {
        return parsingError("task_id is required");
    }
    auto taskType = requiredText(body, "task_type");
    if (!taskType)
    {
        return parsingError("task_type is required");
    }
    const auto payload = body.find("payload");
    if (payload == body.end())
    {
        return parsingError("payload is required");
    }
    request.payload = payload->is_string() ? payload->get<std::string>() : payload->dump();
    if (m_maxPayloadBytes > 0 && request.payload.size() > static_cast<std::size_t>(m_maxPayloadBytes))
    {
        return ApiResponse::error(413, "payload_too_large", "payload exceeds max_payload_bytes");
    }
    request.agentId = optionalString(body, "agent_id");
    request.scheduleId = optionalString(body, "schedule_id");
    if (!optionalInt64(body, "scheduled_run_at", request.scheduledRunAt))
    {
        return integerRangeError("scheduled_run_at");
    }
    std::optional<std::int64_t> createTime;
    if (!optionalInt64(body, "create_time", createTime))
    {
        return integerRangeError("create_time");
    }
    if (!optionalInt64(body, "next_attempt_at", request.nextAttemptAt))
    {
        return integerRangeError("next_attempt_at");
    }
    if (const auto* descriptor = m_registry.find(*taskType))
    {
        request.coalesce = descriptor->coalescePerAgent;
        request.maxPending = descriptor->maxPending;
    }
    else
    {
        const auto coalesce = body.find("coalesce");
        request.coalesce = coalesce != body.end() && coalesce->is_boolean() && coalesce->get<bool>();
        std::optional<std::int32_t> maxPending;
        if (!optionalInt32(body, "max_pending", maxPending))
        {
            return integerRangeError("max_pending");
        }
        request.maxPending = maxPending && *maxPending >= 1 ? *maxPending : UNREGISTERED_MAX_PENDING;
    }
    request.taskId = std::move(*taskIdText);
    request.taskType = std::move(*taskType);
    request.createTime = createTime ? *createTime : portald::common::epochSeconds(m_clock());

    const auto created = m_store.createManagerTask(request);
    if (m_metrics)
    {
        m_metrics->taskCreated(request.taskType, created.result);
    }
    if (created.result == CreateResult::QueueFull)
    {
        return {503,
                {{"error", "queue_full"},
                 {"message", "the admission bound for this task type is reached"},
                 {"result", "queue_full"}}};
    }
    if (created.result == CreateResult::Created && m_onManagerTaskCreated)
    {
        m_onManagerTaskCreated(request.taskType);
    }
    return {200, {{"result", std::string(toString(created.result))}, {"task_id", created.taskId}}};
}

ApiResponse ApiHandlers::getManagerTask(const nlohmann::json& body)
{
    const auto id = requiredText(body, "task_id");
    if (!id)
    {
        return parsingError("task_id is required");
    }
    const auto task = m_store.getManagerTask(*id);
    if (!task)
    {
        return ApiResponse::error(404, "not_found", "no manager task with that id");
    }
    return {200, {{"task", toJson(*task)}}};
}

ApiResponse ApiHandlers::getManagerTaskByAgent(const nlohmann::json& body)
{
    const auto agentId = optionalString(body, "agent_id");
    const auto taskType = optionalString(body, "task_type");
    if (!agentId || !taskType)
    {
        return parsingError("agent_id and task_type are required");
    }
    const auto task = m_store.getManagerTaskByAgent(*agentId, *taskType);
    if (!task)
    {
        return {200, nlohmann::json::object()};
    }
    return {200, {{"task", toJson(*task)}}};
}

ApiResponse ApiHandlers::listManagerTasks(const nlohmann::json& body)
{
    const auto taskType = requiredText(body, "task_type");
    if (!taskType)
    {
        return parsingError("task_type is required");
    }
    std::optional<TaskStatus> status;
    if (const auto word = optionalString(body, "status"))
    {
        status = taskStatusFromString(*word);
        if (!status)
        {
            return unknownStatus(*word);
        }
    }
    const auto after = optionalString(body, "last_task_id").value_or("");
    std::optional<std::int32_t> limit;
    if (!optionalInt32(body, "limit", limit))
    {
        return integerRangeError("limit");
    }
    auto list = nlohmann::json::array();
    for (const auto& summary : m_store.listManagerTasks(*taskType, status, after, limit.value_or(DEFAULT_LIMIT)))
    {
        list.push_back(toJson(summary));
    }
    return {200, {{"tasks", std::move(list)}}};
}

ApiResponse ApiHandlers::countManagerTasks(const nlohmann::json& body)
{
    const auto taskType = optionalString(body, "task_type");
    const auto word = optionalString(body, "status");
    if (!taskType || !word)
    {
        return parsingError("task_type and status are required");
    }
    const auto status = taskStatusFromString(*word);
    if (!status)
    {
        return unknownStatus(*word);
    }
    return {200, {{"count", m_store.countManagerTasks(*taskType, *status)}}};
}

} // namespace job_registry::http
