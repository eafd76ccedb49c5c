// The job registry tests' host double that answers agent rows from a table.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <job_registry/hostOps.hpp>

namespace job_registry::test
{

// The agent registry as the host answers it; ids without a row answer nothing.
struct AgentsHost : host::IHostOps
{
    int workerState() override { return 0; }
    std::optional<std::vector<std::int32_t>> disconnectAgents(std::int64_t, const std::string&) override { return {}; }
    std::optional<std::vector<std::int32_t>> agentsByStatusFrom(std::int32_t, const std::string&) override
    {
        return {};
    }
    std::optional<nlohmann::json> agentInfo(std::int32_t id) override
    {
        std::lock_guard lock(mutex);
        ++lookups;
        const auto found = rows.find(id);
        if (found == rows.end())
        {
            return std::nullopt;
        }
        return nlohmann::json::array({found->second});
    }
    bool removeAgent(std::int32_t, std::int32_t, std::int32_t&) override { return false; }
    bool rotateLogDaily(bool, std::int32_t, std::int32_t) override { return false; }
    bool rotateLogBySize(bool, std::int32_t, std::int32_t, std::int64_t) override { return false; }

    std::mutex mutex;
    std::map<std::int32_t, nlohmann::json> rows;
    int lookups {0};
};

// An agent row as the registry holds it for an Ubuntu 22.04 x86_64 agent.
inline nlohmann::json ubuntu(const char* version = "Kelto v4.14.0")
{
    return {{"os_platform", "ubuntu"}, {"os_major", "22"}, {"os_minor", "04"}, {"os_arch", "x86_64"}, {"version", version}};
}

} // namespace job_registry::test
