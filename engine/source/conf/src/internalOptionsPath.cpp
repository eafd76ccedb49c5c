#include <conf/internalOptionsPath.hpp>

#include <base/process.hpp>

namespace conf
{
std::filesystem::path internalOptionsPath(bool standalone, const std::filesystem::path& home)
{
    if (standalone)
    {
        return home / "etc/kelto-manager-internal-options.conf";
    }
    return std::filesystem::path(KELTO_CONFIG_DIR) / "kelto-manager-internal-options.conf";
}

std::filesystem::path internalOptionsPath()
{
    const bool standalone = base::process::isStandaloneMode();
    return internalOptionsPath(standalone, standalone ? base::process::getKeltoHome() : std::filesystem::path());
}
} // namespace conf
