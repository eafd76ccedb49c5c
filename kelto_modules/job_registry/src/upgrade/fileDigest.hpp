// FileStamp and the file digests with which the package cache verifies its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace job_registry::upgrade
{

// What tells a file apart from a replacement of the same size: identity and nanosecond times.
struct FileStamp
{
    std::int64_t size {0};
    std::int64_t mtime {0};
    std::uint64_t device {0};
    std::uint64_t inode {0};
    std::int64_t mtimeNs {0};
    std::int64_t ctimeNs {0};

    bool operator==(const FileStamp&) const = default;
};

struct FileDigests
{
    // Lower-case hexadecimal.
    std::string sha1;
    std::string sha256;
};

// Both digests in one read; nothing when the file cannot be read.
std::optional<FileDigests> digestsOfFile(const std::string& path);
std::optional<std::string> sha1OfFile(const std::string& path);
// Case-insensitive equality of two texts of one length.
bool sha1Equals(const std::string& a, const std::string& b);
// A repository digest matches by its length: 40 hexadecimal characters are a SHA-1, 64 a SHA-256, no other.
bool digestMatches(const std::string& expected, const FileDigests& digests);
// Regular files only.
std::optional<FileStamp> stampOf(const std::string& path);

} // namespace job_registry::upgrade
