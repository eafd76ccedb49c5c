// resolveManagerHome, the manager home kelto-manager-keystore works on.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "keystore_tool/keystoreTool.hpp"

namespace keystore_tool
{
// Yields KELTO_MANAGER_HOME when it is set and not empty; otherwise the home follows from where
// the running executable lies. Either way the path must name an existing directory, or the
// function throws.
std::filesystem::path resolveManagerHome()
{
    std::filesystem::path home;
    const char* fromEnvironment = std::getenv("KELTO_MANAGER_HOME");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
    {
        home = fromEnvironment;
    }
    else
    {
        std::string program(4096, '\0');
        const auto length = ::readlink("/proc/self/exe", program.data(), program.size());
        // readlink neither terminates the text nor reports truncation, so a completely filled
        // buffer counts as a path that is too long.
        if (length < 0 || static_cast<size_t>(length) >= program.size())
        {
            throw std::runtime_error(length < 0 ? std::strerror(errno) : std::strerror(ENAMETOOLONG));
        }
        program.resize(static_cast<size_t>(length));
        const auto directory = std::filesystem::path(program).parent_path();
        // /opt/kelto/bin/tool gives /opt/kelto, and /opt/kelto/tool gives /opt/kelto too.
        home = directory.filename() == "bin" ? directory.parent_path() : directory;
    }

    struct stat info {};
    if (::stat(home.c_str(), &info) != 0)
    {
        throw std::runtime_error(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode))
    {
        throw std::runtime_error("The manager home '" + home.string() + "' is not a directory.");
    }
    return home;
}
} // namespace keystore_tool
