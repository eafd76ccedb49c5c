// Deletes a channel's oldest files past its count and size limits, sparing the active file
// and those in flight, and removes emptied directories.
#include "retention.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include <base/logging.hpp>

namespace streamlog
{
namespace fs = std::filesystem;

namespace
{
// stat() follows symbolic links, so for latestLink this describes the file it leads to, whose
// inode marks the active file. Any failure gives nullopt, be it a missing file or a refused one.
std::optional<struct stat> statFollowing(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
    {
        return std::nullopt;
    }
    return info;
}

// A directory that may not be opened is passed over instead of ending the scan with an exception.
constexpr auto ITERATION = fs::directory_options::skip_permission_denied;

struct Snapshot
{
    // `total` sums the sizes of these candidates alone, so the active file and those in flight
    // don't count towards the size limit.
    std::vector<RetentionCandidate> candidates;
    uint64_t total {0};
};

// The channel's files other than the active one and those in flight; nothing when
// the link cannot be read. The snapshot is retaken once if the link moved meanwhile.
std::optional<Snapshot> takeSnapshot(const RetentionScope& scope)
{
    Snapshot snapshot;
    for (int pass = 1; pass <= 2; ++pass)
    {
        // The second pass starts empty; otherwise files seen in both passes would be listed twice
        // and their sizes added twice.
        snapshot = {};
        const auto link = statFollowing(scope.latestLink);
        if (!link)
        {
            LOG_WARNING("[Stream logger] Cannot stat latestLink '{}' for channel '{}'; aborting retention cleanup to "
                        "avoid deleting the active file with stale path information",
                        scope.latestLink.string(),
                        scope.channelName);
            return std::nullopt;
        }
        // Both opening the iterator and stepping it can throw. The catch gives up the whole
        // snapshot, so no deletion is decided on a partial list.
        try
        {
            for (const auto& entry : fs::recursive_directory_iterator(scope.basePath, ITERATION))
            {
                std::error_code ec;
                // The naming rule is matched against the path below basePath, so files in the tree
                // that the channel would not have named itself are left alone.
                if (!entry.is_regular_file(ec)
                    || !scope.naming.produces(entry.path().lexically_relative(scope.basePath)))
                {
                    continue;
                }
                const auto info = statFollowing(entry.path());
                // The active file is told by its inode, not its path, so it is recognised whatever
                // name the link uses. A file that vanished since the iterator listed it is passed
                // over too.
                if (!info || info->st_ino == link->st_ino
                    || (scope.inFlight && scope.inFlight->contains(entry.path().string())))
                {
                    continue;
                }
                snapshot.candidates.push_back({entry.path(),
                                               static_cast<int64_t>(info->st_mtim.tv_sec),
                                               static_cast<int64_t>(info->st_mtim.tv_nsec),
                                               static_cast<int64_t>(info->st_size),
                                               static_cast<uint64_t>(info->st_ino),
                                               true});
                snapshot.total += static_cast<uint64_t>(info->st_size);
            }
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[Stream logger] Failed to scan basePath for retention cleanup of channel '{}': {}",
                        scope.channelName,
                        e.what());
            return std::nullopt;
        }
        // A rotation during the scan can turn a listed file into the active one or leave the file
        // just closed off the list. Equal inodes before and after mean the list fits. If the link
        // moved in the second pass as well, the list is used anyway, because tryDeleteCandidate()
        // reads the link again before each removal.
        const auto after = statFollowing(scope.latestLink);
        if (!after)
        {
            LOG_WARNING("[Stream logger] Cannot stat latestLink '{}' for channel '{}' after scan; aborting retention "
                        "cleanup to avoid deleting the active file with stale path information",
                        scope.latestLink.string(),
                        scope.channelName);
            return std::nullopt;
        }
        if (after->st_ino == link->st_ino)
        {
            break;
        }
        if (pass == 1)
        {
            LOG_DEBUG("[Stream logger] Retention cleanup for channel '{}': active file changed while scanning '{}'; "
                      "retrying snapshot",
                      scope.channelName,
                      scope.basePath.string());
        }
        else
        {
            LOG_DEBUG("[Stream logger] Retention cleanup for channel '{}': proceeding with best-effort snapshot after "
                      "active file changed during scan",
                      scope.channelName);
        }
    }
    return snapshot;
}

// Collects the directories first and removes afterwards, so the iterator never walks a tree that
// is changing under it by this function's own hand. A scan that fails midway still leaves the
// directories found so far to be tried. basePath itself is not among its own entries and so stays.
void removeEmptyDirectories(const RetentionScope& scope)
{
    std::vector<fs::path> directories;
    try
    {
        for (const auto& entry : fs::recursive_directory_iterator(scope.basePath, ITERATION))
        {
            std::error_code ec;
            if (entry.is_directory(ec))
            {
                directories.push_back(entry.path());
            }
        }
    }
    catch (const std::exception& e)
    {
        LOG_DEBUG("[Stream logger] Could not scan for empty directories in '{}': {}", scope.basePath.string(), e.what());
    }
    // Children before their parents.
    std::sort(directories.begin(),
              directories.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    // Ordering by path length is enough, as a child's path is longer than its parent's:
    // "/a/2024/05" (10 characters) comes before "/a/2024" (7), which may have become empty by its
    // turn.
    for (const auto& directory : directories)
    {
        std::error_code ec;
        // remove() refuses a directory that is not empty, so a file created after the is_empty()
        // look keeps its directory.
        if (fs::is_empty(directory, ec) && !ec && fs::remove(directory, ec))
        {
            LOG_DEBUG("[Stream logger] Retention: removed empty directory '{}' for channel '{}'",
                      directory.string(),
                      scope.channelName);
        }
    }
}

// Deletes candidates oldest first until enough() holds; false when the cleanup must abort.
template<typename Enough, typename OnDeleted>
bool deleteOldest(std::vector<RetentionCandidate>& candidates,
                  const RetentionScope& scope,
                  Enough enough,
                  OnDeleted onDeleted)
{
    // Relies on the caller's sort, oldest first. enough() is asked before each deletion, so
    // nothing goes once the goal is met. A skipped file does not bring the goal nearer, and a
    // newer one may go in its place. Running out of candidates before the goal still counts as
    // finished.
    for (auto& candidate : candidates)
    {
        if (enough())
        {
            break;
        }
        const auto outcome = tryDeleteCandidate(candidate, scope);
        if (outcome == DeleteOutcome::Abort)
        {
            return false;
        }
        if (outcome == DeleteOutcome::Deleted)
        {
            onDeleted(candidate);
        }
    }
    return true;
}
} // namespace

// Repeats the snapshot's checks against the disk as it is now, since a rotation or a compression
// may have started after the scan. Clearing `alive` takes a file out of the rest of the run: it is
// neither tried again nor counted against maxFiles. Abort is kept for an unreadable link, when the
// active file can't be told from the others.
DeleteOutcome tryDeleteCandidate(RetentionCandidate& candidate, const RetentionScope& scope)
{
    if (!candidate.alive)
    {
        return DeleteOutcome::Skipped;
    }
    const auto link = statFollowing(scope.latestLink);
    if (!link)
    {
        LOG_WARNING("[Stream logger] Cannot stat latestLink '{}' for channel '{}'; aborting retention cleanup before "
                    "deleting '{}' to avoid deleting the active file",
                    scope.latestLink.string(),
                    scope.channelName,
                    candidate.path.string());
        return DeleteOutcome::Abort;
    }
    const auto info = statFollowing(candidate.path);
    if (!info)
    {
        candidate.alive = false;
        return DeleteOutcome::Skipped;
    }
    // The path now names another file, so the time and size recorded for the candidate no longer
    // describe it.
    if (static_cast<uint64_t>(info->st_ino) != candidate.inode)
    {
        LOG_DEBUG("[Stream logger] Retention cleanup for channel '{}': skipping '{}' because its identity changed "
                  "during cleanup",
                  scope.channelName,
                  candidate.path.string());
        candidate.alive = false;
        return DeleteOutcome::Skipped;
    }
    if (info->st_ino == link->st_ino)
    {
        LOG_DEBUG("[Stream logger] Retention cleanup for channel '{}': skipping '{}' because it is now the active file",
                  scope.channelName,
                  candidate.path.string());
        candidate.alive = false;
        return DeleteOutcome::Skipped;
    }
    if (scope.inFlight && scope.inFlight->contains(candidate.path.string()))
    {
        LOG_DEBUG("[Stream logger] Retention cleanup for channel '{}': skipping '{}' because it is now in-flight",
                  scope.channelName,
                  candidate.path.string());
        candidate.alive = false;
        return DeleteOutcome::Skipped;
    }
    std::error_code ec;
    // `alive` stays true here: the file still counts against maxFiles, and the count pass may try
    // it again after the size pass failed to remove it.
    if (!fs::remove(candidate.path, ec) || ec)
    {
        return DeleteOutcome::Skipped;
    }
    candidate.alive = false;
    return DeleteOutcome::Deleted;
}

// Works on one snapshot in two passes, size first and then count; a limit of 0 turns its pass off.
// With files of 40, 30, 30 and 20 bytes from oldest to newest, maxAccumulatedSize 70 and maxFiles
// 1, the excess is 50: the first two go and free 70. Two files are left alive, so the count pass
// deletes one more and the newest remains.
void deleteOldFiles(const RetentionScope& scope)
{
    if (scope.maxFiles == 0 && scope.maxAccumulatedSize == 0)
    {
        return;
    }
    auto snapshot = takeSnapshot(scope);
    if (!snapshot || snapshot->candidates.empty())
    {
        return;
    }
    auto& candidates = snapshot->candidates;
    std::sort(candidates.begin(),
              candidates.end(),
              [](const RetentionCandidate& a, const RetentionCandidate& b)
              {
                  // Files closed within one tick of the file-system clock share
                  // a time; their names then decide, as the channel made them.
                  return std::tie(a.mtimeSeconds, a.mtimeNanoseconds, a.path)
                         < std::tie(b.mtimeSeconds, b.mtimeNanoseconds, b.path);
              });

    std::size_t deleted = 0;
    if (scope.maxAccumulatedSize != 0 && snapshot->total > scope.maxAccumulatedSize)
    {
        // The comparison above keeps this unsigned subtraction from wrapping.
        const uint64_t excess = snapshot->total - scope.maxAccumulatedSize;
        uint64_t freed = 0;
        const bool finished = deleteOldest(
            candidates,
            scope,
            [&] { return freed >= excess; },
            [&](const RetentionCandidate& candidate)
            {
                ++deleted;
                freed += static_cast<uint64_t>(candidate.size);
                LOG_DEBUG("[Stream logger] Retention (size): deleted '{}' for channel '{}'",
                          candidate.path.string(),
                          scope.channelName);
            });
        if (!finished)
        {
            // An abort ends the whole run: without a readable link the count pass would be no
            // better off.
            return;
        }
    }

    if (scope.maxFiles != 0)
    {
        // Counted anew because the size pass has cleared `alive` on what it deleted or gave up.
        // The active file is not a candidate and comes on top: maxFiles 3 leaves up to three
        // closed files beside it.
        const auto alive = static_cast<uint64_t>(
            std::count_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.alive; }));
        if (alive > scope.maxFiles)
        {
            uint64_t toDelete = alive - scope.maxFiles;
            const bool finished = deleteOldest(
                candidates,
                scope,
                [&] { return toDelete == 0; },
                [&](const RetentionCandidate& candidate)
                {
                    ++deleted;
                    --toDelete;
                    LOG_DEBUG("[Stream logger] Retention (count): deleted '{}' for channel '{}'",
                              candidate.path.string(),
                              scope.channelName);
                });
            if (!finished)
            {
                return;
            }
        }
    }

    // Without a deletion no directory was emptied by this run, so the second walk through the tree
    // is spared.
    if (deleted == 0)
    {
        return;
    }
    LOG_INFO("[Stream logger] Retention cleanup for channel '{}': deleted {} file(s)", scope.channelName, deleted);
    removeEmptyDirectories(scope);
}
} // namespace streamlog
