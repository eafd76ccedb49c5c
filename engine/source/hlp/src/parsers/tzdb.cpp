// Loads the system time-zone database for the date parser and logs the settings
// (another path, auto-update, forced version) that cannot be honoured.
#include <hlp/tzdb.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>

#include <base/logging.hpp>

namespace hlp
{
namespace
{
constexpr const char* kTag = "hlp::timezone";
// The date library is built on the system's zone files and has no remote
// version, download or install.
constexpr const char* kSystemPath = "/usr/share/zoneinfo";
constexpr const char* kNoRemote = "remote download is not available, only the system database can be used";

bool isSystemPath(const std::string& path)
{
    if (path.empty())
    {
        return true;
    }
    auto normal = std::filesystem::path(path).lexically_normal();
    if (!normal.has_filename())
    {
        normal = normal.parent_path();
    }
    return normal == kSystemPath;
}

// Settings the system database cannot honour, one line for all of them.
void reportUnhonoured(const std::string& path, bool autoUpdate, const std::string& forceVersion)
{
    std::vector<std::string> ignored;
    if (!isSystemPath(path))
    {
        ignored.push_back(fmt::format("database path '{}'", path));
    }
    if (autoUpdate)
    {
        ignored.emplace_back("auto-update");
    }
    if (!forceVersion.empty())
    {
        ignored.push_back(fmt::format("forced version '{}'", forceVersion));
    }
    if (ignored.empty())
    {
        return;
    }
    const auto line = fmt::format("[{}] Using the system timezone database '{}'; not available and ignored: {}",
                                  kTag,
                                  kSystemPath,
                                  fmt::join(ignored, ", "));
    // Only an operator's explicit request deserves a warning; the path alone
    // is the engine's default directory.
    if (autoUpdate || !forceVersion.empty())
    {
        LOG_WARNING("{}", line);
    }
    else
    {
        LOG_INFO("{}", line);
    }
}

bool loadTimeZoneDB()
{
    try
    {
        const auto& db = date::get_tzdb();
        LOG_DEBUG("[{}] Loaded timezone database version: '{}'", kTag, db.version);
        return true;
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to load timezone database: '{}', try to download it", kTag, e.what());
        return false;
    }
}
} // namespace

void initTZDB(const std::string& path, bool autoUpdate, const std::string& forceVersion)
{
    reportUnhonoured(path, autoUpdate, forceVersion);
    if (loadTimeZoneDB())
    {
        return;
    }
    if (!autoUpdate && forceVersion.empty())
    {
        throw std::runtime_error("Timezone database not found and auto-update is disabled");
    }
    throw std::runtime_error(fmt::format("Failed to download timezone database: '{}'", kNoRemote));
}
} // namespace hlp
