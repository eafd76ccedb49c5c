// The settings of one stream log channel: directory, file pattern, size rotation, queue,
// compression and retention, and the channel's state word.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace streamlog
{
// Settings of one channel, copied by value.
struct RotationConfig
{
    // Absolute directory holding the channel directories.
    std::filesystem::path basePath;
    // File path under the channel directory, with ${YYYY} ${YY} ${MM} ${MMM} ${DD} ${HH} ${name} ${counter}.
    std::string pattern;
    // Bytes per file before a size rotation; 0: none.
    uint64_t maxSize {0};
    // Capacity of the channel queue, in messages.
    uint64_t bufferSize {1048576};
    bool shouldCompress {true};
    // 1 (fastest) to 9 (best).
    uint64_t compressionLevel {5};
    // Retention limits; 0: none.
    uint64_t maxFiles {90};
    uint64_t maxAccumulatedSize {21474836480ULL};
};

// State word of a channel, tested by every writer before it writes.
enum class ChannelState : uint32_t
{
    Active = 0,
    Stopping = 1,
    Error = 2
};
} // namespace streamlog
