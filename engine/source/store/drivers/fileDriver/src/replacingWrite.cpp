/*
 * Replaces a file's content by way of a temporary neighbour that is written, flushed, closed and
 * then renamed over the target. The rename runs only if all the steps before it succeeded;
 * otherwise the temporary is unlinked and the first error is returned. A process-wide atomic
 * counter keeps the temporary names of concurrent calls apart.
 */
#include "replacingWrite.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <base/logging.hpp>

namespace store::drivers
{
namespace
{
constexpr std::string_view TEMP_PREFIX = ".tmp.";

std::atomic<uint64_t> g_tempCounter {0};

std::filesystem::path temporaryPath(const std::filesystem::path& target)
{
    // For target 'a/b/0' in process 42 the first name is 'a/b/.tmp.0.42.0'. Staying in the
    // target's folder keeps the rename within one file system.
    return target.parent_path()
           / fmt::format("{}{}.{}.{}", TEMP_PREFIX, target.filename().string(), ::getpid(), g_tempCounter++);
}

std::error_code lastError()
{
    return {errno, std::system_category()};
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty())
    {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The rename is only durable once the directory entry is on disk too.
void syncDirectory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
    {
        const auto error = lastError();
        LOG_WARNING("FileDriver could not flush directory '{}': ({}) {}", dir.string(), error.value(), error.message());
    }
    if (fd >= 0)
    {
        ::close(fd);
    }
}
} // namespace

std::optional<WriteFailure> writeReplacing(const std::filesystem::path& target, std::string_view text)
{
    std::filesystem::path temp;
    int fd = -1;
    do
    {
        // Each retry draws a new counter value, so a leftover of the same name is passed over and
        // never reused.
        temp = temporaryPath(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
    {
        return WriteFailure {true, lastError()};
    }

    std::optional<std::error_code> failure;
    if (!writeAll(fd, text) || ::fsync(fd) != 0)
    {
        failure = lastError();
    }
    // close can report a late write error; an earlier failure is kept, as it is the cause.
    if (::close(fd) != 0 && !failure)
    {
        failure = lastError();
    }
    if (!failure && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        failure = lastError();
    }
    if (failure)
    {
        ::unlink(temp.c_str());
        return WriteFailure {false, *failure};
    }
    syncDirectory(target.parent_path());
    return std::nullopt;
}

bool isTemporaryName(std::string_view fileName)
{
    return fileName.starts_with(TEMP_PREFIX);
}
} // namespace store::drivers
