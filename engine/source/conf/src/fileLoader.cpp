// Reads the internal-options file: refuses one another user could have written, parses
// the "verdictd" lines and their quoted, escaped values, and logs every problem.
#include <conf/fileLoader.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/utils/stringUtils.hpp>

namespace conf
{
namespace
{
constexpr std::string_view kSection {"verdictd"};
constexpr std::string_view kLineBlanks {" \t\r\n"};
constexpr std::string_view kNameBlanks {" \t"};
// The file holds a few dozen lines; anything far larger is not ours.
constexpr off_t kMaxFileBytes {1024 * 1024};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A lone regular file that only root or the expected owner can have written.
bool isTrusted(const struct stat& status, uid_t expectedOwner)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1
           && (status.st_uid == 0 || status.st_uid == expectedOwner) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The value after "=": comment cut at an unescaped "#", blanks trimmed,
// escapes resolved, one pair of matching outer quotes removed.
std::string parseValue(std::string_view raw)
{
    auto value = base::utils::splitEscaped(raw, '#', '\\').front();
    value = base::utils::trim(value, kLineBlanks);
    value = base::utils::unescape(value, '\\', "#\\\"'");
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

void parseLine(std::string_view rawLine, size_t lineNumber, FileValues& values)
{
    const auto line = base::utils::trim(rawLine, kLineBlanks);
    if (line.empty() || line.front() == '#')
    {
        return;
    }
    const auto equals = line.find('=');
    const auto dot = line.find('.');
    if (equals == std::string::npos || dot == std::string::npos || equals < dot)
    {
        LOG_WARNING("Invalid configuration line {} ignored", lineNumber);
        return;
    }
    if (base::utils::trim(std::string_view(line).substr(0, dot), kNameBlanks) != kSection)
    {
        return;
    }
    auto key = base::utils::trim(std::string_view(line).substr(dot + 1, equals - dot - 1), kNameBlanks);
    values[fmt::format("{}.{}", kSection, key)] = parseValue(std::string_view(line).substr(equals + 1));
}

// Throws only when the file does not exist; every other problem is logged
// and gives an empty map.
FileValues parseFile(const std::filesystem::path& path, uid_t expectedOwner)
{
    // O_NONBLOCK: a named pipe planted at the path must not stall the start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
    {
        const int error = errno;
        auto message = fmt::format("Cannot open configuration file: {}: {}", path.string(), std::strerror(error));
        if (error == ENOENT)
        {
            throw std::runtime_error(message);
        }
        LOG_ERROR("{}", message);
        return {};
    }

    struct stat status {};
    if (::fstat(fd, &status) != 0 || !isTrusted(status, expectedOwner))
    {
        ::close(fd);
        LOG_ERROR("Ignoring configuration file {}: it must be a lone regular file owned by root, not writable by "
                  "group or others",
                  path.string());
        return {};
    }
    if (status.st_size > kMaxFileBytes)
    {
        ::close(fd);
        LOG_ERROR("Ignoring configuration file {}: it is larger than {} bytes", path.string(), kMaxFileBytes);
        return {};
    }

    std::unique_ptr<std::FILE, FileCloser> stream(::fdopen(fd, "r"));
    if (!stream)
    {
        ::close(fd);
        LOG_ERROR("Cannot read configuration file: {}", path.string());
        return {};
    }

    FileValues values;
    std::string line;
    size_t lineNumber = 0;
    // Bounded, in case the file grew since it was checked; a line cut by the
    // bound is dropped.
    int c = std::fgetc(stream.get());
    for (off_t budget = kMaxFileBytes; c != EOF && budget > 0; c = std::fgetc(stream.get()), --budget)
    {
        if (c != '\n')
        {
            line.push_back(static_cast<char>(c));
            continue;
        }
        parseLine(line, ++lineNumber, values);
        line.clear();
    }
    if (c == EOF && !line.empty() && !std::ferror(stream.get()))
    {
        parseLine(line, ++lineNumber, values);
    }
    return values;
}
} // namespace

FileLoader::FileLoader(std::filesystem::path path, std::optional<uid_t> expectedOwner)
    : m_path(std::move(path))
    , m_expectedOwner(expectedOwner)
{
}

FileValues FileLoader::load()
{
    try
    {
        return parseFile(m_path, m_expectedOwner.value_or(::geteuid()));
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("Failed to load configuration: {}", e.what());
        return {};
    }
}
} // namespace conf

