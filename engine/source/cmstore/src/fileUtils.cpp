// Content file writes through a temporary file, flushed or staged, and content modes.
#include <cmstore/fileUtils.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/jsonRepeatedMember.hpp>
#include <base/logging.hpp>
#include <replacing_file/replacingFile.hpp>
#include <whole_write/writeWhole.hpp>

namespace cm::store
{
namespace fs = std::filesystem;

namespace
{
// Reads, writes, flushes and deletes the store's content files and gives them fixed modes. Writes
// and deletes return an error text, or nothing on success, while reads throw. A caller can write
// through a replacement that is flushed at once, or use the unflushed variants for many files and
// then pass their paths to flushPaths, which flushes them in parallel. Until that flush, unflushed
// content may not survive a power loss.
constexpr auto DIRECTORY_PERMS = fs::perms(0750);
constexpr auto FILE_PERMS = fs::perms(0640);

// Replaces the whole mode instead of adding bits, so wider permissions set earlier are taken away.
std::optional<std::string> setPermissions(const fs::path& path, fs::perms perms, const char* failure)
{
    try
    {
        std::error_code ec;
        fs::permissions(path, perms, fs::perm_options::replace, ec);
        if (ec)
        {
            return std::string(failure) + ec.message();
        }
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return std::string("Exception occurred: ") + e.what();
    }
}

// A new file gets the content mode; a replaced one keeps its mode and owner,
// and a link within the folder is written through.
std::optional<std::string> writeThroughTemporary(const fs::path& path, std::string_view content, bool flushed)
{
    base::ReplaceOptions options {.allowedRoot = path.parent_path(), .newFileMode = static_cast<mode_t>(FILE_PERMS)};
    // A sync step that does nothing but report success turns the flushing off and leaves the rest
    // of the replacement as it is.
    if (!flushed)
    {
        options.sync = [](int, bool) { return 0; };
    }
    const auto failure = base::replaceFile(path, content, options);
    if (!failure)
    {
        return std::nullopt;
    }
    // A failed flush is logged and reported as success, so a caller that gets no error cannot take
    // it as proof that the content reached the disk.
    if (failure->stage == base::ReplaceFailure::Stage::Unsynced)
    {
        LOG_WARNING("{}", failure->message);
        return std::nullopt;
    }
    const auto* what = failure->stage == base::ReplaceFailure::Stage::Open ? "Failed to open file for writing: "
                                                                          : "Failed to write content to file: ";
    // A refusal is explained by its own message; the other stages are explained by their system
    // error code.
    return what + path.string() + ": "
           + (failure->stage == base::ReplaceFailure::Stage::Refused ? failure->message : failure->code.message());
}
} // namespace

std::optional<std::string> setDirectoryPermissions(const fs::path& path)
{
    return setPermissions(path, DIRECTORY_PERMS, "Failed to set directory permissions: ");
}

std::optional<std::string> setFilePermissions(const fs::path& path)
{
    return setPermissions(path, FILE_PERMS, "Failed to set file permissions: ");
}

namespace
{
// Makes sure the parent directory exists and has the content mode before the file is replaced.
// Exceptions become error texts too, so callers have one way to check for failure.
std::optional<std::string> write(const fs::path& path, std::string_view content, bool flushed)
{
    try
    {
        auto parent = path.parent_path();
        // A bare name such as "a.json" has no parent part, so it is written as "./a.json" in the
        // working directory.
        if (parent.empty())
        {
            parent = ".";
        }
        std::error_code ec;
        if (!fs::exists(parent, ec))
        {
            fs::create_directories(parent, ec);
            if (ec)
            {
                return "Failed to create parent directories: " + ec.message();
            }
        }
        else if (!fs::is_directory(parent, ec))
        {
            // Never change the mode of something that is not a directory.
            return "Failed to create parent directories: " + std::make_error_code(std::errc::not_a_directory).message();
        }
        // Applied on each write, not just to a directory created above, so an existing parent is
        // brought back to 0750 as well.
        if (auto error = setDirectoryPermissions(parent))
        {
            return error;
        }
        return writeThroughTemporary(parent / path.filename(), content, flushed);
    }
    catch (const std::exception& e)
    {
        return std::string("Exception occurred: ") + e.what();
    }
}

// Opening read-only is enough for fsync and also works for directories, which cannot be opened for
// writing. The error text is built before close, which could change errno.
std::optional<std::string> flushPath(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return "Failed to open for flushing: " + path.string() + ": " + std::strerror(errno);
    }
    std::optional<std::string> failure;
    if (::fsync(fd) != 0)
    {
        failure = "Failed to flush: " + path.string() + ": " + std::strerror(errno);
    }
    ::close(fd);
    return failure;
}
} // namespace

std::optional<std::string> writeFile(const fs::path& path, std::string_view content)
{
    return write(path, content, true);
}

std::optional<std::string> writeFileUnflushed(const fs::path& path, std::string_view content)
{
    return write(path, content, false);
}

// Writes straight to the final path without a temporary file, so it is only for files that do not
// exist yet: O_EXCL makes an existing path fail instead of being overwritten. Unlike the other
// writes, it neither creates the parent directory nor sets its mode.
std::optional<std::string> createFileUnflushed(const fs::path& path, std::string_view content)
{
    const auto failure = [&path](const char* what)
    { return what + path.string() + ": " + std::error_code(errno, std::system_category()).message(); };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        return failure("Failed to open file for writing: ");
    }
    std::optional<std::string> error;
    // The umask can remove bits from the mode given to open but does not affect fchmod, so the
    // file ends up with exactly 0640.
    if (::fchmod(fd, static_cast<mode_t>(FILE_PERMS)) != 0 || !writeWhole(fd, content))
    {
        error = failure("Failed to write content to file: ");
    }
    // Closing can report a late write error. An earlier error is kept, since it is the first
    // cause.
    if (::close(fd) != 0 && !error)
    {
        error = failure("Failed to write content to file: ");
    }
    // Removes only what this call created, as O_EXCL has ruled out a file that was there before.
    if (error)
    {
        ::unlink(path.c_str());
    }
    return error;
}

std::optional<std::string> flushPaths(const std::vector<fs::path>& paths)
{
    // Flushes running at once share the file system's journal commits: a
    // thousand files take about the time of a few dozen flushed one by one.
    constexpr std::size_t MAX_THREADS = 16;
    // Shared by all threads: each takes the next index in one atomic step, so no path is flushed
    // twice.
    std::atomic<std::size_t> next {0};
    std::mutex guard;
    std::optional<std::string> first;
    const auto work = [&]
    {
        for (auto at = next++; at < paths.size(); at = next++)
        {
            if (auto failure = flushPath(paths[at]))
            {
                const std::lock_guard lock(guard);
                // One failure does not stop the rest. The first one recorded is returned, which
                // need not be the first in path order.
                if (!first)
                {
                    first = std::move(failure);
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    try
    {
        // Counting starts at 1 because the calling thread works too: 3 paths start 2 helpers, 40
        // paths start 15, and one path or none starts no helper.
        for (std::size_t n = 1; n < std::min(paths.size(), MAX_THREADS); ++n)
        {
            helpers.emplace_back(work);
        }
    }
    catch (const std::system_error& e)
    {
        // Fewer helpers only take longer: this thread does what they would have.
        LOG_WARNING("[CM::Store] Flushing with {} threads: {}", helpers.size() + 1, e.what());
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    // After the joins, first can be read without the lock.
    for (auto& helper : helpers)
    {
        helper.join();
    }
    return first;
}

std::string readFileText(const fs::path& path)
{
    // Read whole through the descriptor, not byte by byte from a stream: a
    // policy build reads every asset file of its namespace.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        throw std::runtime_error("Failed to open file for reading: " + path.string());
    }
    // One byte more than the size: the read that finds the end needs room.
    struct stat status {};
    // For a 10 byte file the buffer has 11: one read takes the 10, and the next has room to return
    // 0 for the end. A file reporting size 0 starts with 4096, since some special files report no
    // size but have content.
    std::string content(::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1
                                                                          : 4096,
                        '\0');
    std::size_t used = 0;
    while (true)
    {
        // Needed when the file is longer than fstat reported: a read into no space returns 0,
        // which would pass for the end and cut the text short.
        if (used == content.size())
        {
            content.resize(2 * content.size());
        }
        const auto got = ::read(fd, content.data() + used, content.size() - used);
        if (got > 0)
        {
            used += static_cast<std::size_t>(got);
            continue;
        }
        // A signal interrupted the read before it got any data, so it is tried again.
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        ::close(fd);
        if (got < 0)
        {
            throw std::runtime_error("Failed to read content from file: " + path.string());
        }
        break;
    }
    content.resize(used);
    return content;
}

// The repeated name check runs on the raw text, before parsing. Unreadable files and repeated
// names both throw, with the path in the message.
json::Json readJsonFile(const fs::path& path)
{
    const auto text = readFileText(path);
    // A name written twice by hand would leave each reader its own member of the two.
    if (const auto repeated = json::repeatedMember(text))
    {
        throw std::runtime_error("File '" + path.string() + "': " + *repeated);
    }
    return json::Json(std::string_view(text));
}

std::optional<std::string> deleteFile(const fs::path& path)
{
    try
    {
        std::error_code ec;
        // Removing a path that does not exist sets no error, so it counts as success.
        fs::remove(path, ec);
        if (ec)
        {
            return "Failed to delete file: " + ec.message();
        }
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return std::string("Exception occurred: ") + e.what();
    }
}
} // namespace cm::store
