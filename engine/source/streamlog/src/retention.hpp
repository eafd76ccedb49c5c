// What a channel's retention run looks at, and the deletion of its old files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fileNaming.hpp"
#include "inFlightRegistry.hpp"

namespace streamlog
{
// What a retention run of one channel looks at; copied into compression jobs.
struct RetentionScope
{
    std::filesystem::path basePath;
    std::filesystem::path latestLink;
    uint64_t maxFiles {0};
    uint64_t maxAccumulatedSize {0};
    std::string channelName;
    std::shared_ptr<InFlightRegistry> inFlight; // may be null
    FileNaming naming;
};

struct RetentionCandidate
{
    std::filesystem::path path;
    int64_t mtimeSeconds {0};
    int64_t mtimeNanoseconds {0};
    int64_t size {0};
    uint64_t inode {0};
    bool alive {true};
};

enum class DeleteOutcome
{
    Deleted = 0,
    Skipped = 1,
    Abort = 2
};

// Prunes the channel's own files, oldest first, to the scope's limits; never the
// active file (the link's inode) nor one in flight. The caller holds the channel's
// retention mutex. Problems on disk are logged, never thrown.
void deleteOldFiles(const RetentionScope& scope);

// One deletion, re-checking the file's identity just before removing it.
DeleteOutcome tryDeleteCandidate(RetentionCandidate& candidate, const RetentionScope& scope);
} // namespace streamlog
