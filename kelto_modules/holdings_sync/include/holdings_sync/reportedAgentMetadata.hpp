// stampReportedAgentMetadata, a report's agent fields copied into its document.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace invsync::endpoints
{

/// Copies the report's "agent" groups and host fields into the document under
/// /kelto/agent; a field failing its type or size check is written empty.
/// Returns how many fields were left empty that way.
uint64_t stampReportedAgentMetadata(const nlohmann::json& report, nlohmann::json& document);

} // namespace invsync::endpoints
