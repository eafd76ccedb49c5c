// IHostOps, what the job registry asks of the module host (agents, removals, log rotation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <job_registry/jobRegistry.h>

namespace job_registry::host
{

// What the module needs of its host. A missing callback gives a defined "no result" instead of a crash.
class IHostOps
{
public:
    virtual ~IHostOps() = default;
    // 1 cluster worker, 0 not, -1 unknown or no callback.
    virtual int workerState() = 0;
    virtual std::optional<std::vector<std::int32_t>> disconnectAgents(std::int64_t threshold,
                                                                      const std::string& syncStatus) = 0;
    virtual std::optional<std::vector<std::int32_t>> agentsByStatusFrom(std::int32_t afterId,
                                                                        const std::string& status) = 0;
    virtual std::optional<nlohmann::json> agentInfo(std::int32_t id) = 0;
    // True when the enrollment daemon answered; errorCode then holds its code (0: removed).
    virtual bool removeAgent(std::int32_t id, std::int32_t timeoutSeconds, std::int32_t& errorCode) = 0;
    virtual bool rotateLogDaily(bool compress, std::int32_t keepDays, std::int32_t maxRotations) = 0;
    virtual bool rotateLogBySize(bool compress,
                                 std::int32_t keepDays,
                                 std::int32_t maxRotations,
                                 std::int64_t thresholdBytes) = 0;
};

// The host's table behind IHostOps. Every text the host allocates goes back through free_json exactly once.
class CHostOps final : public IHostOps
{
public:
    explicit CHostOps(const job_registry_host_ops_t& ops);

    // Names of the null callbacks, in table order.
    std::vector<std::string> missingOperations() const;

    std::optional<nlohmann::json> callJson(int (*callback)(int, const char*, char**),
                                           int argument,
                                           const std::string& text) const;

    int workerState() override;
    std::optional<std::vector<std::int32_t>> disconnectAgents(std::int64_t threshold,
                                                              const std::string& syncStatus) override;
    std::optional<std::vector<std::int32_t>> agentsByStatusFrom(std::int32_t afterId,
                                                                const std::string& status) override;
    std::optional<nlohmann::json> agentInfo(std::int32_t id) override;
    bool removeAgent(std::int32_t id, std::int32_t timeoutSeconds, std::int32_t& errorCode) override;
    bool rotateLogDaily(bool compress, std::int32_t keepDays, std::int32_t maxRotations) override;
    bool rotateLogBySize(bool compress,
                         std::int32_t keepDays,
                         std::int32_t maxRotations,
                         std::int64_t thresholdBytes) override;

private:
    // Parses and releases a text the host handed out; no value for a failure, no text or no JSON.
    std::optional<nlohmann::json> takeJson(int result, char* text) const;

    job_registry_host_ops_t m_ops;
};

// The agent's row in an agentInfo answer: an object itself, an array's first element, else null.
const nlohmann::json* agentRow(const nlohmann::json& value);

// The text of key in an agent row; empty for a missing key, a value that is no string or a row that is no object.
std::string agentField(const nlohmann::json& row, const char* key);

} // namespace job_registry::host
