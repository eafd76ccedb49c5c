// The socket file: bound under a staging name, given its mode, moved into place, left
// staging removed, and removed at the stop only while still the server's.
#include "socketFile.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelto::uds_http
{
namespace
{
[[noreturn]] void throwErrno(const char* context)
{
    throw std::system_error(errno, std::system_category(), context);
}

void bindTo(int fd, const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    {
        throwErrno("bind");
    }
}

void listenOn(int fd)
{
    if (::listen(fd, 128) != 0)
    {
        throwErrno("listen");
    }
}

void setMode(const std::string& file, const std::string& shownPath, uint32_t mode, const Log::LogFn& logger)
{
    if (::chmod(file.c_str(), static_cast<mode_t>(mode)) != 0)
    {
        const int error = errno;
        Log::warning(logger,
                     "Could not set mode %04o on '%s': %s. The peer may not be able to connect.",
                     KELTO_LOG_SITE,
                     mode,
                     shownPath.c_str(),
                     std::strerror(error));
    }
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash + 1);
}

// The staging directories a bind of this path killed before its clean-up left
// (".<name>.XXXXXX"): only the binder of a path names them so, and one process
// binds a path at a time.
void removeLeftStaging(const std::string& parent, const std::string& prefix)
{
    DIR* folder = ::opendir(parent.empty() ? "." : parent.c_str());
    if (folder == nullptr)
    {
        return;
    }
    while (const dirent* entry = ::readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
        {
            const std::string left = parent + name;
            ::unlink((left + "/s").c_str());
            ::rmdir(left.c_str());
        }
    }
    ::closedir(folder);
}

// The name bind() is given for `staged`: the path itself, or, where that is too long for
// an address, the same file reached through the staging directory's descriptor.
std::string bindName(const std::string& staged, const std::string& directory, int& directoryFd)
{
    if (staged.size() <= MAX_SOCKET_PATH)
    {
        return staged;
    }
    directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
    {
        throwErrno("bind");
    }
    return "/proc/self/fd/" + std::to_string(directoryFd) + "/s";
}

// Bound, given its mode and listening inside a directory only the owner can enter, then linked
// into place: no peer can reach the socket before it has its mode, nor find its file before it
// listens, whatever the path's length.
void bindPrivately(int fd, const std::string& path, std::string directory, uint32_t mode, const Log::LogFn& logger)
{
    if (::mkdtemp(directory.data()) == nullptr)
    {
        throwErrno("bind");
    }
    const std::string staged = directory + "/s";
    int directoryFd = -1;
    struct Cleanup
    {
        const std::string& directory;
        const std::string& staged;
        const int& directoryFd;
        ~Cleanup()
        {
            if (directoryFd >= 0)
            {
                ::close(directoryFd);
            }
            ::unlink(staged.c_str());
            ::rmdir(directory.c_str());
        }
    } cleanup {directory, staged, directoryFd};

    bindTo(fd, bindName(staged, directory, directoryFd));
    setMode(staged, path, mode, logger);
    listenOn(fd);
    if (::link(staged.c_str(), path.c_str()) != 0)
    {
        if (errno == EEXIST)
        {
            throwErrno("bind");
        }
        // A file system without hard links: nothing has appeared at the path since the check.
        if (::rename(staged.c_str(), path.c_str()) != 0)
        {
            throwErrno("bind");
        }
    }
}
} // namespace

BoundSocket bindSocketFile(const std::string& path, uint32_t mode, const Log::LogFn& logger)
{
    if (path.empty())
    {
        throw std::runtime_error("no socket path configured: the server needs a path to bind to");
    }
    if (path.size() > MAX_SOCKET_PATH)
    {
        throw std::runtime_error("the socket path '" + path + "' is " + std::to_string(path.size())
                                 + " characters, which does not fit the " + std::to_string(MAX_SOCKET_PATH)
                                 + "-character limit for Unix domain sockets");
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0)
    {
        if (!S_ISSOCK(existing.st_mode))
        {
            throw std::runtime_error("'" + path + "' already exists and is not a socket; refusing to remove it");
        }
        Log::info(logger,
                  "Removing the existing socket at '%s' (a leftover from an unclean shutdown) before binding.",
                  KELTO_LOG_SITE,
                  path.c_str());
        ::unlink(path.c_str());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        throwErrno("open");
    }
    try
    {
        const std::string parent = parentOf(path);
        const std::string prefix = "." + path.substr(parent.size()) + ".";
        removeLeftStaging(parent, prefix);
        bindPrivately(fd, path, parent + prefix + "XXXXXX", mode, logger);
    }
    catch (...)
    {
        ::close(fd);
        throw;
    }

    struct stat bound {};
    const uint64_t inode = ::stat(path.c_str(), &bound) == 0 ? static_cast<uint64_t>(bound.st_ino) : 0;
    return {fd, inode};
}

void removeSocketFile(const std::string& path, uint64_t inode, const Log::LogFn& logger)
{
    if (path.empty() || inode == 0)
    {
        return;
    }
    struct stat current {};
    const char* reason = nullptr;
    if (::stat(path.c_str(), &current) != 0)
    {
        reason = "something removed it";
    }
    else if (static_cast<uint64_t>(current.st_ino) == inode)
    {
        ::unlink(path.c_str());
        return;
    }
    else
    {
        reason = "another process has re-bound it";
    }
    Log::warning(logger, "Not unlinking '%s': %s since this server started.", KELTO_LOG_SITE, path.c_str(), reason);
}

} // namespace kelto::uds_http
