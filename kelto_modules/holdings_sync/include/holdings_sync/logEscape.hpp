// escapeForLog, an agent-supplied text bounded and escaped for the module's log lines.
#pragma once

#include <string>
#include <string_view>

namespace invsync::sync
{

/// An agent-supplied text for a log line: at most 64 bytes, printable ASCII
/// except the backslash kept, every other byte as \xNN, "..." when cut.
std::string escapeForLog(std::string_view name);

} // namespace invsync::sync
