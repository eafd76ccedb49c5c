// CaPublicationRecord of caPublicationRecord.cpp, for the TLS context and the CA source.
#pragma once
// The CA publication record file, loaded by the TLS context at start and
// written by the CA source when the vouched generation changes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

#include "portald/listener_certs/boundedRead.hpp"

namespace portald::http
{

// What the record says: the bundle file last seen, the SHA-256 of its bytes
// and the generation vouched for it (0 when none).
struct Entry
{
    std::string bundlePath;
    std::string fileSha256;
    int64_t publication {0};

    bool operator==(const Entry&) const = default;
};

enum class LoadStatus : int32_t
{
    Loaded = 0,
    Absent = 1,
    Unreadable = 2,
    Malformed = 3,
    // Another bundle (error 0), or the record path is the bundle (error 22).
    Foreign = 4,
};

struct LoadOutcome
{
    // Filled only when Loaded.
    std::string bundlePath;
    std::string fileSha256;
    int64_t publication {0};
    LoadStatus status {LoadStatus::Absent};
    int32_t error {0};
};

// Replacements of the system calls for tests; unset members use the real ones.
struct RecordIo
{
    std::function<ReadResult(const std::string& path, uint64_t cap, std::string& content)> read {};
    // Like write(2): a negative count with errno set on failure.
    std::function<ssize_t(int fd, const void* bytes, std::size_t length)> write {};
    // Like fsync(2) on a file or its directory.
    std::function<int(int fd, bool isDirectory)> sync {};
};

// The publication record file (var/run/portald-ca-bundle/record.json): one
// compact JSON object, replaced atomically, never written over the bundle.
class CaPublicationRecord
{
public:
    CaPublicationRecord(std::string path, RecordIo io = {});

    const std::string& path() const { return m_path; }
    // Outcome of the latest store: 0 after a durable one; non-zero after a
    // true result means only the directory flush failed.
    int lastError() const { return m_lastError.load(); }
    bool aliases(const std::string& bundlePath) const;

    // True when the record file now holds the entry.
    bool store(const Entry& entry);
    LoadOutcome load(const std::string& bundlePath) const;

private:
    bool fail(int error);

    std::string m_path;
    RecordIo m_io;
    std::atomic<int> m_lastError {0};
};

// Creates the record's directory with mode 0750 when missing; an existing
// one counts. Advisory: a missing directory shows later as a failed store.
bool ensureRecordDirectory(const std::string& recordPath);

// realpath, or for a missing file its resolved directory and last name, or
// the path unchanged.
std::string canonicalPath(const std::string& path);
std::string parentDirectory(const std::string& path);

} // namespace portald::http
