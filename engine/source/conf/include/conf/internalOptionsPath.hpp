// Where the internal-options file lives: under the home when standalone,
// in the configuration directory under the manager.
#pragma once
#include <filesystem>

namespace conf
{
// Standalone: <home>/etc/kelto-manager-internal-options.conf; manager mode:
// the daemons' file in the configuration directory, whatever the home.
std::filesystem::path internalOptionsPath(bool standalone, const std::filesystem::path& home);

// The same for the running process (base::process mode and home).
std::filesystem::path internalOptionsPath();
} // namespace conf
