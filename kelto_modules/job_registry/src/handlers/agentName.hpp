// loggableAgentName, for the maintenance handlers that log an agent by name.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace job_registry::handlers
{

// The "name" text of an agent row, bounded and escaped for a log line.
std::optional<std::string> loggableAgentName(const nlohmann::json* row);

} // namespace job_registry::handlers
