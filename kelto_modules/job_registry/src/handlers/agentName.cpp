// loggableAgentName, an agent row's name bounded for a log line.
#include "agentName.hpp"

#include <line_format/logText.hpp>

namespace job_registry::handlers
{

std::optional<std::string> loggableAgentName(const nlohmann::json* row)
{
    if (row == nullptr || !row->is_object())
    {
        return std::nullopt;
    }
    const auto name = row->find("name");
    if (name == row->end() || !name->is_string())
    {
        return std::nullopt;
    }
    return portald::common::boundedLogText(name->get_ref<const std::string&>());
}

} // namespace job_registry::handlers
