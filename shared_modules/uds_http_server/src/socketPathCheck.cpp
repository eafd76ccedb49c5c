// Whether a socket path could be bound: its length, what is there, the parent folder.
#include <uds_http_server/socketPathCheck.hpp>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelto::uds_http
{

namespace
{
// sun_path less its terminating zero.
constexpr size_t kMaxSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;
} // namespace

bool socketPathIsUsable(const std::string& path, std::string& reason)
{
    if (path.empty())
    {
        reason = "the resolved socket path is empty";
        return false;
    }
    if (path.size() > kMaxSocketPathLength)
    {
        reason = "it is " + std::to_string(path.size()) + " characters, over the " +
                 std::to_string(kMaxSocketPathLength) + "-character limit for Unix domain sockets";
        return false;
    }

    struct stat entry {};
    if (::stat(path.c_str(), &entry) == 0 && !S_ISSOCK(entry.st_mode))
    {
        reason = "a file that is not a socket already exists there, and it will not be removed";
        return false;
    }

    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    struct stat directory {};
    // "/x.sock" has the root as parent; the text before the slash is empty then.
    const std::string lookedUp = parent.empty() ? std::string("/") : parent;
    if (::stat(lookedUp.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode))
    {
        reason = "its parent directory '" + parent + "' does not exist";
        return false;
    }
    if (::access(lookedUp.c_str(), W_OK) != 0)
    {
        reason = "its parent directory '" + parent + "' is not writable";
        return false;
    }
    return true;
}

} // namespace kelto::uds_http
