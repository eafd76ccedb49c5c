// Checks database names and saved instance paths, so none leaves the manager's root.
#include "databaseName.hpp"

namespace ioc::kvdb
{
bool isValidDatabaseName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
           && name.find('\0') == std::string_view::npos;
}

bool isContainedRelativePath(const std::filesystem::path& path)
{
    if (path.empty() || path.is_absolute())
    {
        return false;
    }
    bool hasPart = false;
    for (const auto& part : path)
    {
        if (part == "..")
        {
            return false;
        }
        hasPart = hasPart || (part != "." && !part.empty());
    }
    return hasPart;
}
} // namespace ioc::kvdb
