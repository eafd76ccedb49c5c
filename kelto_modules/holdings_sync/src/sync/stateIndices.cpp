// The fixed list of agent-scoped state indices.
#include <holdings_sync/stateIndices.hpp>

#include <algorithm>
#include <array>

namespace invsync::sync
{

namespace
{
// Holds the closed list of index names that belong to an agent and tells whether a given name is
// on it.
constexpr std::array<std::string_view, 18> kAgentScopedStateIndices {
    "kelto-states-vulnerabilities",
    "kelto-states-fim-files",
    "kelto-states-fim-registry-keys",
    "kelto-states-fim-registry-values",
    "kelto-states-inventory-browser-extensions",
    "kelto-states-inventory-groups",
    "kelto-states-inventory-hardware",
    "kelto-states-inventory-hotfixes",
    "kelto-states-inventory-interfaces",
    "kelto-states-inventory-networks",
    "kelto-states-inventory-packages",
    "kelto-states-inventory-ports",
    "kelto-states-inventory-processes",
    "kelto-states-inventory-protocols",
    "kelto-states-inventory-services",
    "kelto-states-inventory-system",
    "kelto-states-inventory-users",
    "kelto-states-sca",
};
} // namespace

// Compares whole names, so a mere prefix or a different letter case does not match. If the array
// size exceeded the number of names, the rest would be empty views and an empty name would match.
bool isAgentScopedStateIndex(std::string_view name)
{
    return std::find(kAgentScopedStateIndices.begin(), kAgentScopedStateIndices.end(), name) !=
           kAgentScopedStateIndices.end();
}

} // namespace invsync::sync
