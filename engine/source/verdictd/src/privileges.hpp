// Declares the drop to the service's group and user at start-up under the manager.
#pragma once

namespace verdictd
{
// The group, then the user kelto-manager; throws std::runtime_error.
void dropPrivileges();
} // namespace verdictd
