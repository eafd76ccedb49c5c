// ApiHandlers, the task API's request handlers, and the field readers of request bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <job_registry/iTaskStore.hpp>
#include <job_registry/pendingCache.hpp>
#include <job_registry/taskMetrics.hpp>
#include <job_registry/taskRegistry.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace job_registry::http
{

struct ApiResponse
{
    std::int32_t status {200};
    nlohmann::json body;

    static ApiResponse error(std::int32_t status, const std::string& code, const std::string& message);
};

// Field readers: a member of the wrong type is absent for a text and refused for an integer.
std::optional<std::string> optionalString(const nlohmann::json& body, const char* name);
bool optionalInt64(const nlohmann::json& body, const char* name, std::optional<std::int64_t>& value);
bool optionalInt32(const nlohmann::json& body, const char* name, std::optional<std::int32_t>& value);
// A text member that is present and not empty.
std::optional<std::string> requiredText(const nlohmann::json& body, const char* name);
// The 400 answer "parsing_error" with the message.
ApiResponse parsingError(const std::string& message);
ApiResponse integerRangeError(const std::string& name);

nlohmann::json toJson(const ManagerTask& task);
nlohmann::json toJson(const ManagerTaskSummary& summary);

// The task API's request handlers; read-only after construction and shared by the server's I/O threads.
class ApiHandlers
{
public:
    using Notify = std::function<void(const std::string&)>;

    ApiHandlers(storage::ITaskStore& store,
                const registry::TaskRegistry& registry,
                cache::PendingCache& pendingCache,
                Notify onManagerTaskCreated,
                std::shared_ptr<metrics::TaskMetrics> metrics,
                std::int32_t maxPayloadBytes,
                std::int32_t maxTasksPerPoll,
                portald::common::SystemClock clock = portald::common::systemNow);

    std::optional<ApiResponse> parseAgentTask(const nlohmann::json& body, AgentTask& task) const;
    ApiResponse createAgentTask(const nlohmann::json& body);
    ApiResponse createAgentTasksBulk(const nlohmann::json& body);
    ApiResponse takePendingAgentTasks(const nlohmann::json& body);
    // The stamp of the current ticket: while it equals the one of an answer of no task, that answer holds.
    ApiResponse pendingTicket(const nlohmann::json& body);

    ApiResponse createManagerTask(const nlohmann::json& body);
    ApiResponse getManagerTask(const nlohmann::json& body);
    ApiResponse getManagerTaskByAgent(const nlohmann::json& body);
    ApiResponse listManagerTasks(const nlohmann::json& body);
    ApiResponse countManagerTasks(const nlohmann::json& body);

private:
    // One flag per task; none after a store failure, which is logged.
    std::vector<bool> storeBatch(const std::vector<AgentTask>& tasks);

    storage::ITaskStore& m_store;
    const registry::TaskRegistry& m_registry;
    cache::PendingCache& m_pendingCache;
    Notify m_onManagerTaskCreated;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
    std::int32_t m_maxPayloadBytes;
    std::int32_t m_maxTasksPerPoll;
    portald::common::SystemClock m_clock;
};

} // namespace job_registry::http
