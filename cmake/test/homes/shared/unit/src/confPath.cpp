#include <filesystem>

std::filesystem::path confPath(const std::filesystem::path& dir)
{
    return dir / "kelto-manager.conf";
}
