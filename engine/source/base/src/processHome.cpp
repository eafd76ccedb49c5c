// The installation home resolved from the environment or the executable's path.
#include <base/process.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include <base/utils/timeUtils.hpp>

namespace base::process
{
namespace
{
// Picks the directory the program works from: the current one while this flag is off, the
// installation home once it is on. The home comes from an environment variable or from the
// executable's path cut at its bin component. Unless it is forced, it must be an existing
// directory, or the process exits with status 1. It is computed once and kept, so later changes to
// the environment have no effect.
std::atomic<bool> g_homeResolution {false};

std::string parentDirectory(const std::string& path)
{
    if (path.empty())
    {
        return {};
    }
    const size_t lastSlash = path.find_last_of('/');
    if (lastSlash == std::string::npos)
    {
        return ".";
    }
    // Steps back over a run of slashes: /opt//kelto gives /opt, while /kelto has nothing left
    // before the slash and gives the root.
    const size_t end = path.find_last_not_of('/', lastSlash);
    if (end == std::string::npos)
    {
        return "/";
    }
    return path.substr(0, end + 1);
}

// Cuts before the first "/bin" that is a whole component: /usr/binx/bin -> /usr/binx.
std::string cutAtBin(const std::string& dir)
{
    for (size_t pos = dir.find("/bin"); pos != std::string::npos; pos = dir.find("/bin", pos + 1))
    {
        const size_t after = pos + 4;
        if (after == dir.size() || dir[after] == '/')
        {
            // A match at 0 would leave an empty string, so /bin gives the root.
            return pos == 0 ? "/" : dir.substr(0, pos);
        }
    }
    return dir;
}

[[noreturn]] void failNoHome()
{
    const std::string line = base::time::formatDateTime(base::time::nowSeconds(), false)
                             + " kelto-manager-verdictd: CRITICAL: (1108): Unable to find Kelto install directory. "
                               "Export it to KELTO_MANAGER_HOME environment variable.\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

std::filesystem::path computeHome()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto isDirectory = [](const std::string& path)
    {
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    };
    // An unreadable link becomes an empty path, which ends in failNoHome unless a variable
    // supplies the home.
    return resolveHome(::getenv, ec ? std::string() : exe.string(), isDirectory);
}
} // namespace

void enableHomeResolution()
{
    g_homeResolution.exchange(true);
}

std::filesystem::path getKeltoHome()
{
    if (!g_homeResolution.load())
    {
        std::error_code ec;
        return std::filesystem::current_path(ec);
    }
    static const std::filesystem::path home = computeHome();
    return home;
}

std::filesystem::path
resolveHome(const EnvReader& getEnv, const std::string& executablePath, const DirectoryTest& isDirectory)
{
    // A forced value is returned as it stands, ahead of the other variable and without the
    // directory test.
    if (const char* forced = getEnv("KELTO_MANAGER_FORCE_HOME"); forced != nullptr)
    {
        return forced;
    }
    std::string candidate;
    if (const char* home = getEnv("KELTO_MANAGER_HOME"); home != nullptr && *home != '\0')
    {
        candidate = home;
    }
    else
    {
        candidate = cutAtBin(parentDirectory(executablePath));
    }
    if (candidate.empty() || !isDirectory(candidate))
    {
        failNoHome();
    }
    return candidate;
}
} // namespace base::process
