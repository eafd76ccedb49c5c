// The state indices agents may address, and the one they may clean but never write.
#pragma once

#include <string_view>

namespace invsync::sync
{

/// The one state index agents may clean but never write.
inline constexpr std::string_view kVulnerabilitiesIndex = "kelto-states-vulnerabilities";

/// Exactly one of the 18 state indices agents address; no pattern, no case folding.
bool isAgentScopedStateIndex(std::string_view name);

} // namespace invsync::sync
