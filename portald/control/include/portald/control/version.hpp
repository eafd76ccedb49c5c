// Version checks of version.cpp, for the control handler and the enrollment endpoint.
#pragma once
// Agent and manager version texts: checks, canonical form and comparison, for the
// control handler's start-up answer and the enrollment endpoint.

#include <cstdint>
#include <string>

namespace portald::control
{

/// Major, minor, patch and a fourth part; 0 where the text gives none.
struct VersionParts
{
    std::int32_t major {0};
    std::int32_t minor {0};
    std::int32_t patch {0};
    std::int32_t fourth {0};
};

/// 1 to 64 bytes of the form [vV]?N(.N){0,3} with an optional +/- suffix.
bool isValidVersion(const std::string& version);

/// "v" in front of a numeric version, "V" lowered; anything else unchanged.
std::string canonicalVersion(const std::string& version);

/// Never throws: the first piece that is not a 32-bit number ends the parts.
VersionParts parseVersionParts(const std::string& version);

/// Newer by major part, then minor part; patch and fourth parts take no part.
bool isNewerVersion(const std::string& agentVersion, const std::string& managerVersion);

} // namespace portald::control
