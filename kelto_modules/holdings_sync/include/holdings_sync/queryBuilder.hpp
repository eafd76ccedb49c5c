// The update-by-query bodies over one agent's documents: metadata and groups.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace invsync::sync::querybuilder
{

/// Update-by-query bodies over one agent's documents: {"query", "script"}.
nlohmann::json buildMetadataUpdateQuery(const std::string& agentId,
                                        const std::string& agentName,
                                        const std::string& agentVersion,
                                        const std::string& architecture,
                                        const std::string& hostname,
                                        const std::string& osName,
                                        const std::string& osPlatform,
                                        const std::string& osType,
                                        const std::string& osVersion,
                                        uint64_t globalVersion,
                                        const portald::common::SystemClock& clock = portald::common::systemNow);

// Takes the same agent id and eight field values as buildMetadataUpdateQuery, in the same order,
// but no version and no clock, so neither can be passed in to shape the body. All nine parameters
// are plain strings: two swapped arguments, say osName and osPlatform, still compile, so keep the
// order identical at both call sites.
nlohmann::json buildMetadataCheckQuery(const std::string& agentId,
                                       const std::string& agentName,
                                       const std::string& agentVersion,
                                       const std::string& architecture,
                                       const std::string& hostname,
                                       const std::string& osName,
                                       const std::string& osPlatform,
                                       const std::string& osType,
                                       const std::string& osVersion);

// The clock comes last with a default, so ordinary callers leave it out, while a caller that
// passes a fixed clock controls the time the builder is given. No cluster name is taken here;
// addClusterScope is the separate step that puts that term into a body's "query"/"bool"/"must".
nlohmann::json buildGroupsUpdateQuery(const std::string& agentId,
                                      const std::vector<std::string>& groups,
                                      uint64_t globalVersion,
                                      const portald::common::SystemClock& clock = portald::common::systemNow);

// Counterpart of buildGroupsUpdateQuery for the same agent and group list, again without version
// or clock. Each group is its own vector element, so two groups are passed as two strings.
nlohmann::json buildGroupsCheckQuery(const std::string& agentId, const std::vector<std::string>& groups);

/// Appends the cluster term to "query"/"bool"/"must"; nothing for an empty name.
void addClusterScope(nlohmann::json& query, const std::string& clusterName);

/// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC.
std::string timestampText(std::chrono::system_clock::time_point now);

} // namespace invsync::sync::querybuilder
