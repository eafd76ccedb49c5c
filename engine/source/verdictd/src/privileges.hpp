#pragma once

namespace verdictd
{
// The group, then the user kelto-manager; throws std::runtime_error.
void dropPrivileges();
} // namespace verdictd
