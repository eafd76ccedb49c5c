// The task API's agent task routes: creation, bulk creation and the agents' polls.
#include "apiHandlers.hpp"

#include <stdexcept>

#include <job_registry/taskId.hpp>

#include "moduleLogFns.hpp"

namespace job_registry::http
{
namespace
{
constexpr std::int64_t FUTURE_SLACK = 60;
constexpr std::int64_t OLDEST_AGE = 31536000;

// A task whose first id holds another task gets the id that its payload takes part in.
void takeOwnId(const nlohmann::json& body, AgentTask& task)
{
    task.taskId = taskId::forAgentTaskPayload(
        optionalString(body, "source_id").value_or(""), task.agentId, task.taskType, task.createTime, task.payload);
}
} // namespace

ApiHandlers::ApiHandlers(storage::ITaskStore& store,
                         const registry::TaskRegistry& registry,
                         cache::PendingCache& pendingCache,
                         Notify onManagerTaskCreated,
                         std::shared_ptr<metrics::TaskMetrics> metrics,
                         std::int32_t maxPayloadBytes,
                         std::int32_t maxTasksPerPoll,
                         portald::common::SystemClock clock)
    : m_store(store)
    , m_registry(registry)
    , m_pendingCache(pendingCache)
    , m_onManagerTaskCreated(std::move(onManagerTaskCreated))
    , m_metrics(std::move(metrics))
    , m_maxPayloadBytes(maxPayloadBytes)
    , m_maxTasksPerPoll(maxTasksPerPoll)
    , m_clock(clock ? std::move(clock) : portald::common::SystemClock(portald::common::systemNow))
{
}

std::optional<ApiResponse> ApiHandlers::parseAgentTask(const nlohmann::json& body, AgentTask& task) const
{
    const auto agentId = requiredText(body, "agent_id");
    if (!agentId)
    {
        return parsingError("agent_id is required");
    }
    const auto taskType = requiredText(body, "task_type");
    if (!taskType)
    {
        return parsingError("task_type is required");
    }
    std::optional<std::int64_t> createTime;
    if (!optionalInt64(body, "create_time", createTime))
    {
        return integerRangeError("create_time");
    }
    if (!createTime)
    {
        return parsingError("create_time is required");
    }
    const auto now = portald::common::epochSeconds(m_clock());
    if (*createTime > now + FUTURE_SLACK)
    {
        return parsingError("Timestamp is in the future");
    }
    if (*createTime < now - OLDEST_AGE)
    {
        return parsingError("Timestamp is too old (>1 year)");
    }
    const auto payload = body.is_object() ? body.find("payload") : body.end();
    if (!body.is_object() || payload == body.end())
    {
        return parsingError("payload is required");
    }
    auto text = payload->dump();
    if (m_maxPayloadBytes > 0 && text.size() > static_cast<std::size_t>(m_maxPayloadBytes))
    {
        return ApiResponse::error(
            413, "payload_too_large", "payload exceeds max_payload_bytes (" + std::to_string(m_maxPayloadBytes) + ")");
    }
    const auto sourceId = optionalString(body, "source_id").value_or("");
    task.taskId = taskId::forAgentTask(sourceId, *agentId, *taskType, *createTime);
    task.agentId = *agentId;
    task.taskType = *taskType;
    task.payload = std::move(text);
    task.createTime = *createTime;
    return std::nullopt;
}

ApiResponse ApiHandlers::createAgentTask(const nlohmann::json& body)
{
    AgentTask task;
    if (auto refusal = parseAgentTask(body, task))
    {
        return std::move(*refusal);
    }
    // A task stored before under the same id is answered like a new one.
    if (!m_store.createAgentTask(task))
    {
        takeOwnId(body, task);
        if (!m_store.createAgentTask(task))
        {
            throw std::runtime_error("another task holds the id " + task.taskId);
        }
    }
    m_pendingCache.invalidate(task.agentId);
    if (m_metrics)
    {
        m_metrics->agentTaskCreated();
    }
    return {200, {{"task_id", task.taskId}}};
}

std::vector<bool> ApiHandlers::storeBatch(const std::vector<AgentTask>& tasks)
{
    try
    {
        return m_store.createAgentTasks(tasks);
    }
    catch (const std::exception& e)
    {
        Log::error(httpLogFn(),
                   "Could not store a batch of %zu agent tasks: %s. Every row in the batch is reported as not created.",
                   KELTO_LOG_SITE,
                   tasks.size(),
                   e.what());
        return {};
    }
}

ApiResponse ApiHandlers::createAgentTasksBulk(const nlohmann::json& body)
{
    const auto list = body.is_object() ? body.find("tasks") : body.end();
    if (!body.is_object() || list == body.end() || !list->is_array())
    {
        return parsingError("tasks must be an array");
    }
    std::vector<AgentTask> tasks;
    tasks.reserve(list->size());
    for (const auto& element : *list)
    {
        AgentTask task;
        if (auto refusal = parseAgentTask(element, task))
        {
            return std::move(*refusal);
        }
        tasks.push_back(std::move(task));
    }
    auto created = storeBatch(tasks);
    // The tasks whose first id holds another task go again, each under its own id.
    std::vector<AgentTask> again;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < tasks.size() && i < created.size(); ++i)
    {
        if (!created[i])
        {
            takeOwnId((*list)[i], tasks[i]);
            again.push_back(tasks[i]);
            at.push_back(i);
        }
    }
    if (!again.empty())
    {
        const auto retried = storeBatch(again);
        for (std::size_t k = 0; k < at.size(); ++k)
        {
            created[at[k]] = k < retried.size() && retried[k];
        }
    }
    auto results = nlohmann::json::array();
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i)
    {
        const bool flag = i < created.size() && created[i];
        stored += flag ? 1 : 0;
        m_pendingCache.invalidate(tasks[i].agentId);
        results.push_back({{"agent_id", tasks[i].agentId}, {"task_id", tasks[i].taskId}, {"created", flag}});
    }
    if (m_metrics)
    {
        for (std::uint64_t i = 0; i < stored; ++i)
        {
            m_metrics->agentTaskCreated();
        }
    }
    return {200, {{"results", std::move(results)}}};
}

ApiResponse ApiHandlers::takePendingAgentTasks(const nlohmann::json& body)
{
    const auto agentId = requiredText(body, "agent_id");
    if (!agentId)
    {
        return parsingError("agent_id is required");
    }
    // Taken before the read: a creation that lands after it voids the empty mark, and moves the ticket.
    const auto ticket = m_pendingCache.ticket();
    if (m_pendingCache.knownEmpty(*agentId))
    {
        return {200, {{"tasks", nlohmann::json::array()}, {"ticket", m_pendingCache.stamp(ticket)}}};
    }
    const auto tasks = m_store.takePendingAgentTasks(*agentId, m_maxTasksPerPoll);
    if (tasks.empty())
    {
        m_pendingCache.markEmpty(*agentId, ticket);
        return {200, {{"tasks", nlohmann::json::array()}, {"ticket", m_pendingCache.stamp(ticket)}}};
    }
    auto list = nlohmann::json::array();
    for (const auto& task : tasks)
    {
        auto payload = nlohmann::json::parse(task.payload, nullptr, false);
        if (payload.is_discarded())
        {
            payload = nlohmann::json::object();
        }
        list.push_back({{"payload", std::move(payload)}, {"task_id", task.taskId}, {"task_type", task.taskType}});
    }
    if (m_metrics)
    {
        m_metrics->agentTasksDelivered(tasks.size());
    }
    return {200, {{"tasks", std::move(list)}, {"ticket", m_pendingCache.stamp(ticket)}}};
}

ApiResponse ApiHandlers::pendingTicket(const nlohmann::json&)
{
    return {200, {{"ticket", m_pendingCache.stamp(m_pendingCache.ticket())}}};
}

} // namespace job_registry::http
