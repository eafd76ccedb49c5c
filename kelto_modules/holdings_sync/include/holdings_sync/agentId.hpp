// isCanonicalAgentId, the agent id form the inventory sync module accepts.
#pragma once

#include <string_view>

namespace invsync::common
{

/// Decimal within 32 bits, zero-padded to at least three digits and no further ("007", "1000").
bool isCanonicalAgentId(std::string_view text);

} // namespace invsync::common
