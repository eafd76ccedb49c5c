// The names a channel gives its files, and the test of whether a file is one of them.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace streamlog
{
// The names a channel gives its files, relative to its directory.
class FileNaming
{
public:
    // useCounter: ${counter} is expanded (size rotation on); otherwise it stays literal.
    FileNaming(std::string pattern, std::string channelName, std::string extension, bool useCounter);

    // The expanded pattern, a dot and the extension, for this local time and counter.
    std::filesystem::path generate(std::chrono::system_clock::time_point time, uint64_t counter) const;

    // A free-name variant of a counterless name: "-n" before the extension.
    std::filesystem::path withSuffix(const std::filesystem::path& file, uint64_t n) const;
    // Whether file is base itself or one of its suffixed variants.
    bool isVariant(const std::filesystem::path& file, const std::filesystem::path& base) const;

    // Whether a path relative to the channel directory is one of the channel's
    // files or their ".gz" archives.
    bool produces(const std::filesystem::path& relative) const;

private:
    std::string m_pattern;
    std::string m_channelName;
    std::string m_extension;
    bool m_useCounter;
    std::shared_ptr<const std::regex> m_produced;
};
} // namespace streamlog
