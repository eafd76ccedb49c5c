// The import file's path checks: canonical, a regular file, strictly inside the input
// directory, and opened without following links out of it.
#include "inputFile.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace api::ioccrud
{
namespace fs = std::filesystem;
namespace
{
// Component by component, with at least one component more than the directory.
bool strictlyInside(const fs::path& dir, const fs::path& file)
{
    const auto dirParts = std::distance(dir.begin(), dir.end());
    const auto fileParts = std::distance(file.begin(), file.end());
    return fileParts > dirParts && std::equal(dir.begin(), dir.end(), file.begin());
}

std::optional<fs::path> canonicalOrNothing(const fs::path& path)
{
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    if (ec)
    {
        return std::nullopt;
    }
    return resolved;
}
} // namespace

std::optional<fs::path> resolveInputFile(const fs::path& inputDir, const std::string& requested)
{
    const auto dir = canonicalOrNothing(inputDir);
    const auto file = canonicalOrNothing(requested);
    if (!dir || !file || !strictlyInside(*dir, *file))
    {
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec))
    {
        return std::nullopt;
    }
    return file;
}

int openInsideInputDir(const fs::path& inputDir, const fs::path& file)
{
    const auto dir = canonicalOrNothing(inputDir);
    if (!dir)
    {
        return -1;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    std::error_code ec;
    const auto opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !strictlyInside(*dir, opened))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace api::ioccrud
