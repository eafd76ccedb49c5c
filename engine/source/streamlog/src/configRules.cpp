// Checks channel names and settings, probes that the base path is writable
// and fills in defaults.
#include "configRules.hpp"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace streamlog
{
namespace
{
// Checks a channel's name and its settings, throwing std::runtime_error at the first broken rule.
// The settings are tested from the base path to the pattern, with a write probe on the disk in
// between, and only then are missing or too small values filled in. The record is changed in
// place, so callers must go on with the adjusted pattern and sizes.
constexpr std::size_t MAX_NAME_LENGTH = 255;
constexpr uint64_t DEFAULT_BUFFER_SIZE = 1048576;
constexpr uint64_t MIN_MAX_SIZE = 1048576;

// Plain ASCII ranges, independent of the locale: a UTF-8 letter such as "é" is refused, because
// its bytes lie above 127.
bool isNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Tries the real operations instead of reading permission bits, and tries both kinds, since being
// able to create a file does not prove that a folder can be made.
void probeBasePath(const std::filesystem::path& basePath)
{
    const auto probeFile = basePath / ".kelto_test_write_permission";
    {
        // The inner scope closes the stream before the probe file is removed.
        std::ofstream probe(probeFile, std::ios::out | std::ios::trunc);
        if (!probe.is_open())
        {
            throw std::runtime_error("Cannot write to base path: " + basePath.string() + ": "
                                     + std::system_category().message(errno));
        }
    }
    std::error_code ec;
    std::filesystem::remove(probeFile, ec);

    const auto probeDir = basePath / ".kelto_test_dir_permission";
    // A false result without an error means the folder is already there, perhaps from an
    // interrupted probe, and that passes.
    if (!std::filesystem::create_directory(probeDir, ec) && ec)
    {
        throw std::runtime_error("Cannot create directory in base path: " + basePath.string() + ": " + ec.message());
    }
    std::filesystem::remove(probeDir, ec);
}
} // namespace

void validateChannelName(const std::string& name)
{
    if (name.empty())
    {
        throw std::runtime_error("Channel name cannot be empty");
    }
    if (name.size() > MAX_NAME_LENGTH)
    {
        throw std::runtime_error("Channel name cannot exceed 255 characters");
    }
    for (const char c : name)
    {
        if (!isNameByte(static_cast<unsigned char>(c)))
        {
            throw std::runtime_error("Channel name can only contain alphanumeric characters, underscores, and dashes");
        }
    }
}

void validateConfig(RotationConfig& config)
{
    if (config.basePath.empty() || !config.basePath.has_root_directory())
    {
        throw std::runtime_error("Base path must be an absolute path");
    }
    std::error_code ec;
    // With an error code the call returns false instead of throwing, so a missing path and an
    // unreadable one end in the same message.
    if (!std::filesystem::is_directory(config.basePath, ec))
    {
        throw std::runtime_error("Base path must exist and be a directory: " + config.basePath.string());
    }
    probeBasePath(config.basePath);

    // The level matters only when compression is on; otherwise any value is accepted.
    if (config.shouldCompress && (config.compressionLevel < 1 || config.compressionLevel > 9))
    {
        throw std::runtime_error("Compression level must be between 1 (fastest) and 9 (best)");
    }
    if (config.pattern.empty())
    {
        throw std::runtime_error("Log pattern cannot be empty");
    }
    if (config.pattern.size() > MAX_NAME_LENGTH)
    {
        throw std::runtime_error("Log pattern cannot exceed 255 characters");
    }
    if (config.pattern.find("../") != std::string::npos)
    {
        throw std::runtime_error("Log pattern cannot contain parent directory references (../): " + config.pattern);
    }
    // basePath / "/x" would be "/x": files outside the channel directory.
    if (config.pattern.front() == '/')
    {
        throw std::runtime_error("Log pattern cannot be an absolute path: " + config.pattern);
    }
    // Size rotation needs names that differ within one period: "${name}-${DD}" becomes
    // "${name}-${DD}-${counter}". A pattern that already has the counter is kept.
    if (config.maxSize != 0 && config.pattern.find("${counter}") == std::string::npos)
    {
        config.pattern += "-${counter}";
    }
    // Without size rotation only time changes the name. "${MMM}" does not count here, as the
    // closing brace keeps it from matching "${MM}".
    if (config.maxSize == 0)
    {
        bool hasTime = false;
        for (const char* placeholder : {"${YYYY}", "${YY}", "${MM}", "${DD}", "${HH}"})
        {
            hasTime = hasTime || config.pattern.find(placeholder) != std::string::npos;
        }
        if (!hasTime)
        {
            throw std::runtime_error("Log pattern must contain at least one time placeholder (${YYYY}, ${YY}, "
                                     "${MM}, ${DD}, or ${HH}) or a counter placeholder if maxSize is set");
        }
    }
    if (config.bufferSize == 0)
    {
        config.bufferSize = DEFAULT_BUFFER_SIZE;
    }
    // Zero stays zero, which means no size rotation; a small limit such as 1000 is raised to
    // 1048576.
    if (config.maxSize != 0 && config.maxSize < MIN_MAX_SIZE)
    {
        config.maxSize = MIN_MAX_SIZE;
    }
}
} // namespace streamlog
