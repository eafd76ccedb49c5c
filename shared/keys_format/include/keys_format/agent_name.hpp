// isValidAgentName of agent_name.cpp, for the key store and the enrollment endpoint.
#pragma once
// The one rule for the name of a new agent, on every path that creates one.
#include <string_view>

namespace keys_format
{
// 2 to 128 ASCII letters, digits, '-', '.' and '_', not starting with '.': names
// become parts of paths and fields of client.keys, so "." "..", "a/b", blanks and
// control characters never pass.
bool isValidAgentName(std::string_view name);
} // namespace keys_format
