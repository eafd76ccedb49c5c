// Picks the internal-options file from the process's mode and home.
#include <conf/internalOptionsPath.hpp>

#include <base/process.hpp>
#include <kelto_paths/kelto_paths.h>

namespace conf
{
// Both modes share the file name: standalone takes only the last component of
// KELTO_INTERNAL_OPTIONS and puts it under the home's etc directory.
std::filesystem::path internalOptionsPath(bool standalone, const std::filesystem::path& home)
{
    if (standalone)
    {
        return home / "etc" / std::filesystem::path(KELTO_INTERNAL_OPTIONS).filename();
    }
    return KELTO_INTERNAL_OPTIONS;
}

std::filesystem::path internalOptionsPath()
{
    // The home is looked up only in standalone mode.
    const bool standalone = base::process::isStandaloneMode();
    return internalOptionsPath(standalone, standalone ? base::process::getKeltoHome() : std::filesystem::path());
}
} // namespace conf
