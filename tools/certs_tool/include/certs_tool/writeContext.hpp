// WriteContext, the locked load of the CA bundle every changing command starts with.
#pragma once

// The locked load every bundle-changing command starts with: the lock file
// beside the bundle is held, and the bundle read under it, until the command
// has published or given up.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "ca_bundle/ca_bundle.hpp"
#include <kelto_clock/steadyClock.hpp>

namespace manager_certs
{

// Clocks and the wait are passed in as callables, so code holding a TimeSource does not have to
// call the system clock directly.
struct TimeSource
{
    portald::common::SystemClock now;
    portald::common::SteadyClock monotonic;
    std::function<void()> sleepPastNextSecond;
};

TimeSource systemTimeSource();
TimeSource withSystemDefaults(TimeSource clock);

// Empty members mean the system call of the same name.
struct FileOps
{
    // openat is used both for creating the temporary and for reopening the bundle in the last
    // comparison before the rename, so a substitute has to handle both sets of flags.
    std::function<int(int, const char*, int, mode_t)> openat;
    std::function<ssize_t(int, const void*, size_t)> write;
    // The bool is true when the descriptor is the directory and false for the temporary file. The
    // system call has no such argument, so it is dropped when this member is empty.
    std::function<int(int, bool)> fsync;
    std::function<int(int, uid_t, gid_t)> fchown;
    std::function<int(int, mode_t)> fchmod;
    std::function<int(int)> close;
    std::function<int(int, const char*, int, const char*)> renameat;
};

// As flock(2): 2 locks exclusively, 8 unlocks.
using LockOp = std::function<int(int, int)>;

struct WriteRequest
{
    std::string command {"--from-master"};
    std::filesystem::path bundlePath;
    std::filesystem::path lockPath;
    // Borrowed, not owned: whoever fills the request keeps the certificate alive until the command
    // has finished.
    const X509* servedLeaf {nullptr};
    std::string writer;
    TimeSource clock;
    FileOps fileOps;
    LockOp lockOp;
};

// Owns one locked descriptor. It can be moved but not copied, because two owners would unlock and
// close the same number twice.
class FileLock
{
public:
    FileLock() = default;
    FileLock(int fd, LockOp lockOp);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    int fd() const { return fd_; }

private:
    void release() noexcept;

    // -1 means nothing is held, as after default construction or a move, and release() then does
    // nothing.
    int fd_ {-1};
    LockOp lockOp_;
};

// Test lock to learn whether the call succeeded. errorNumber can stay 0 on failure, for example
// when the lock file is not a regular file.
struct LockResult
{
    std::optional<FileLock> lock;
    std::string message;
    int errorNumber {0};
};

// 1 MiB, inclusive: an input of exactly 1048576 bytes is accepted and one of 1048577 is over the
// cap.
inline constexpr std::size_t kReadCap = 1048576;

// Usable only when errorNumber is 0 and overCap is false. After a read error bytes is empty, but
// over the cap it still holds the truncated input.
struct CappedRead
{
    std::string bytes;
    bool overCap {false};
    int errorNumber {0};
};

// Device, inode and digest are compared to notice a bundle that changed since it was read. Owner,
// group and mode are copied onto the file that replaces it.
struct FileIdentity
{
    uint64_t device {0};
    uint64_t inode {0};
    std::string sha256;
    uint32_t uid {0};
    uint32_t gid {0};
    uint32_t mode {0};
};

class WriteContext
{
public:
    WriteContext() = default;
    WriteContext(WriteContext&& other) noexcept;
    WriteContext& operator=(WriteContext&& other) noexcept;
    WriteContext(const WriteContext&) = delete;
    WriteContext& operator=(const WriteContext&) = delete;
    ~WriteContext();

    std::string command;
    std::filesystem::path bundlePath;
    const X509* servedLeaf {nullptr};
    std::string writer;
    std::string bundleName;
    TimeSource clock;
    FileOps fileOps;
    int directoryFd {-1};
    int bundleFd {-1};
    std::unique_ptr<FileLock> lock;
    std::string bundleBytes;
    FileIdentity identity;
    ca_bundle::CertificateList certificates;
    bool pemClean {false};
    std::optional<ca_bundle::PublicationBlock> block;
    int64_t currentGeneration {0};

private:
    void release() noexcept;
};

struct WriteContextResult
{
    std::optional<WriteContext> context;
    std::string message;
    int code {0};
};

WriteContextResult openWriteContext(WriteRequest request);

// name is opened relative to directoryFd, while shownPath appears only in messages.
LockResult acquireBundleLock(int directoryFd, const std::string& name, const std::string& shownPath, LockOp lockOp);

CappedRead readCapped(int fd);

std::string sha256Hex(std::string_view bytes);

std::string errnoText(int errorNumber);

} // namespace manager_certs
