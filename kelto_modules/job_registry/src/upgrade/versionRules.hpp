// ParsedVersion and the version checks of agent upgrades.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "upgradeMessages.hpp"

namespace job_registry::upgrade
{

struct ParsedVersion
{
    std::int32_t major {0};
    std::int32_t minor {0};
    std::int32_t patch {0};
};

struct UpgradeCheck
{
    UpgradeError error {UpgradeError::AgentNotFound};
    // The version the agent moves to; empty where the check decides none.
    std::string version;
};

// Reads from the first lower-case "v" on; components saturate at 2147483647.
ParsedVersion parseVersion(std::string_view text);
// -1 a older, 0 equal, 1 a newer.
int compareVersions(std::string_view a, std::string_view b, bool withPatch);
std::optional<std::string_view> extractVersionText(std::string_view text);
// The "v..." between "_" of a package file name.
std::optional<std::string> parseKpkCustomVersion(std::string_view path);
UpgradeCheck checkRepositoryUpgrade(std::string_view agentVersion,
                                    std::string_view managerVersion,
                                    std::string_view requestedVersion,
                                    bool force);
UpgradeCheck checkCustomUpgrade(std::string_view agentVersion, std::string_view packagePath);

} // namespace job_registry::upgrade
