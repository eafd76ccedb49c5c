// Homes fixture: a configuration file joined to a path in a product source, to be refused.
#include <filesystem>

std::filesystem::path confPath(const std::filesystem::path& dir)
{
    return dir / "kelto-manager.conf";
}
