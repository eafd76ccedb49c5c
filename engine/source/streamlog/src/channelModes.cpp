// Creates channel directories with their mode and takes other users' permissions off
// what an earlier version left.
#include "channelModes.hpp"

#include <cerrno>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include <base/logging.hpp>

namespace streamlog
{
namespace fs = std::filesystem;

// Works from the top down by recursion: with only a existing, a/b/c first recurses to a/b, then
// makes a/b and a/b/c. Directories already there keep their mode, and an empty path, where a
// relative path's parents end, counts as success.
std::error_code createChannelDirectories(const fs::path& directory)
{
    std::error_code ec;
    if (directory.empty() || fs::is_directory(directory, ec))
    {
        return {};
    }
    // The root is its own parent, so this test keeps the recursion from running forever.
    if (const auto parent = directory.parent_path(); parent != directory)
    {
        if (const auto error = createChannelDirectories(parent))
        {
            return error;
        }
    }
    // EEXIST is accepted because another thread or process may create the directory after the
    // check above.
    if (::mkdir(directory.c_str(), CHANNEL_DIRECTORY_MODE) != 0 && errno != EEXIST)
    {
        return {errno, std::system_category()};
    }
    return {};
}

void closeToOtherUsers(const fs::path& directory)
{
    uint64_t closed = 0;
    uint64_t failed = 0;
    std::string firstFailure;
    const auto close = [&](const fs::path& path, const fs::file_status& status)
    {
        // Statuses come from symlink_status, so links are skipped here; fs::permissions would
        // follow them and change their targets. A mode of 0755 becomes 0750, while 0640 is left
        // alone.
        if ((!fs::is_regular_file(status) && !fs::is_directory(status))
            || (status.permissions() & fs::perms::others_all) == fs::perms::none)
        {
            return;
        }
        std::error_code ec;
        fs::permissions(path, fs::perms::others_all, fs::perm_options::remove, ec);
        if (!ec)
        {
            ++closed;
        }
        else if (++failed == 1)
        {
            // Later failures are only counted, so a large tree gives one warning.
            firstFailure = path.string() + ": " + ec.message();
        }
    };
    std::error_code ec;
    close(directory, fs::symlink_status(directory, ec));
    // An error while advancing ends the walk, leaving the remaining entries unvisited.
    for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end;
         it.increment(ec))
    {
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (!statusError)
        {
            close(it->path(), status);
        }
    }
    if (closed != 0)
    {
        LOG_INFO("[Stream logger] Closed {} file(s) and folder(s) under '{}' to other users",
                 closed,
                 directory.string());
    }
    if (failed != 0)
    {
        LOG_WARNING("[Stream logger] {} file(s) or folder(s) under '{}' stay open to other users; the first: {}",
                    failed,
                    directory.string(),
                    firstFailure);
    }
}
} // namespace streamlog
