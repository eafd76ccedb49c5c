// CHostOps, IHostOps over the host's C callbacks, with every JSON text freed once.
#include <job_registry/hostOps.hpp>

#include <nlohmann/json.hpp>

namespace job_registry::host
{
namespace
{
std::optional<std::vector<std::int32_t>> idList(const std::optional<nlohmann::json>& value)
{
    if (!value || !value->is_array())
    {
        return std::nullopt;
    }
    std::vector<std::int32_t> ids;
    ids.reserve(value->size());
    for (const auto& element : *value)
    {
        if (element.is_number_integer())
        {
            ids.push_back(element.get<std::int32_t>());
        }
    }
    return ids;
}
} // namespace

CHostOps::CHostOps(const job_registry_host_ops_t& ops)
    : m_ops(ops)
{
}

std::vector<std::string> CHostOps::missingOperations() const
{
    const std::vector<std::pair<bool, const char*>> table {
        {m_ops.is_worker == nullptr, "is_worker"},
        {m_ops.disconnect_agents == nullptr, "disconnect_agents"},
        {m_ops.get_agents_by_status_from == nullptr, "get_agents_by_status_from"},
        {m_ops.get_agent_info == nullptr, "get_agent_info"},
        {m_ops.free_json == nullptr, "free_json"},
        {m_ops.remove_agent == nullptr, "remove_agent"},
        {m_ops.rotate_log_daily == nullptr, "rotate_log_daily"},
        {m_ops.rotate_log_size == nullptr, "rotate_log_size"}};
    std::vector<std::string> missing;
    for (const auto& [isNull, name] : table)
    {
        if (isNull)
        {
            missing.emplace_back(name);
        }
    }
    return missing;
}

std::optional<nlohmann::json> CHostOps::takeJson(int result, char* text) const
{
    if (result != 0)
    {
        if (text != nullptr)
        {
            m_ops.free_json(text);
        }
        return std::nullopt;
    }
    if (text == nullptr)
    {
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    m_ops.free_json(text);
    if (parsed.is_discarded())
    {
        return std::nullopt;
    }
    return parsed;
}

std::optional<nlohmann::json> CHostOps::callJson(int (*callback)(int, const char*, char**),
                                                 int argument,
                                                 const std::string& text) const
{
    if (callback == nullptr || m_ops.free_json == nullptr)
    {
        return std::nullopt;
    }
    char* out = nullptr;
    const auto result = callback(argument, text.c_str(), &out);
    return takeJson(result, out);
}

int CHostOps::workerState()
{
    return m_ops.is_worker == nullptr ? -1 : m_ops.is_worker();
}

std::optional<std::vector<std::int32_t>> CHostOps::disconnectAgents(std::int64_t threshold,
                                                                    const std::string& syncStatus)
{
    if (m_ops.disconnect_agents == nullptr || m_ops.free_json == nullptr)
    {
        return std::nullopt;
    }
    char* out = nullptr;
    const auto result = m_ops.disconnect_agents(threshold, syncStatus.c_str(), &out);
    return idList(takeJson(result, out));
}

std::optional<std::vector<std::int32_t>> CHostOps::agentsByStatusFrom(std::int32_t afterId, const std::string& status)
{
    return idList(callJson(m_ops.get_agents_by_status_from, afterId, status));
}

std::optional<nlohmann::json> CHostOps::agentInfo(std::int32_t id)
{
    if (m_ops.get_agent_info == nullptr || m_ops.free_json == nullptr)
    {
        return std::nullopt;
    }
    char* out = nullptr;
    const auto result = m_ops.get_agent_info(id, &out);
    return takeJson(result, out);
}

bool CHostOps::removeAgent(std::int32_t id, std::int32_t timeoutSeconds, std::int32_t& errorCode)
{
    errorCode = 0;
    if (m_ops.remove_agent == nullptr)
    {
        return false;
    }
    if (m_ops.remove_agent(id, timeoutSeconds, &errorCode) == 0)
    {
        return true;
    }
    return errorCode != 0;
}

bool CHostOps::rotateLogDaily(bool compress, std::int32_t keepDays, std::int32_t maxRotations)
{
    return m_ops.rotate_log_daily != nullptr && m_ops.rotate_log_daily(compress ? 1 : 0, keepDays, maxRotations) == 0;
}

bool CHostOps::rotateLogBySize(bool compress,
                               std::int32_t keepDays,
                               std::int32_t maxRotations,
                               std::int64_t thresholdBytes)
{
    return m_ops.rotate_log_size != nullptr
           && m_ops.rotate_log_size(compress ? 1 : 0, keepDays, maxRotations, thresholdBytes) == 1;
}

const nlohmann::json* agentRow(const nlohmann::json& value)
{
    if (value.is_object())
    {
        return &value;
    }
    if (value.is_array() && !value.empty())
    {
        return &value.front();
    }
    return nullptr;
}

std::string agentField(const nlohmann::json& row, const char* key)
{
    if (!row.is_object())
    {
        return {};
    }
    const auto value = row.find(key);
    return value != row.end() && value->is_string() ? value->get<std::string>() : std::string {};
}

} // namespace job_registry::host
