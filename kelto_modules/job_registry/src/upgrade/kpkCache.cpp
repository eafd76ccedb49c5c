// KpkCache: packages downloaded into staging, verified, moved to their name and memoised.
#include "kpkCache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "repoLayout.hpp"

namespace job_registry::upgrade
{
namespace
{
constexpr auto NAP = std::chrono::milliseconds(50);
constexpr auto SLOT_WAIT = std::chrono::milliseconds(100);

void removeFile(const std::string& path)
{
    ::unlink(path.c_str());
}

// The download's own file in the staging directory, so two fetches never share one.
std::optional<std::string> makeStagingFile(const std::string& staging)
{
    std::string pattern = staging + "kpk-XXXXXX.part";
    const int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0)
    {
        return std::nullopt;
    }
    // The verified package is served to other daemons: the mode a plain create would give, not mkstemp's 0600.
    ::fchmod(fd, 0644);
    ::close(fd);
    return pattern;
}
} // namespace

KpkCache::KpkCache(IKpkRepository& repository, Options options)
    : m_repository(repository)
    , m_options(std::move(options))
{
    if (!m_options.directory.empty() && m_options.directory.back() != '/')
    {
        m_options.directory += '/';
    }
    m_options.downloadAttempts = std::max(m_options.downloadAttempts, 1);
    m_options.maxConcurrentDownloads = std::max(m_options.maxConcurrentDownloads, 1);
}

std::shared_ptr<std::mutex> KpkCache::lockFor(const std::string& path)
{
    std::lock_guard lock(m_memoMutex);
    auto& slot = m_pathLocks[path];
    if (!slot)
    {
        slot = std::make_shared<std::mutex>();
    }
    return slot;
}

void KpkCache::remember(const std::string& path, const FileDigests& digests)
{
    if (const auto stamp = stampOf(path))
    {
        std::lock_guard lock(m_memoMutex);
        m_memo[path] = MemoEntry {*stamp, digests};
    }
}

UpgradeError KpkCache::ensure(const Request& request, const StopToken& stop, std::string* verifiedSha1)
{
    // The name becomes a path under the upgrade directory.
    if (request.fileName.empty() || request.sha1.empty() || !isSafePathComponent(request.fileName))
    {
        return UpgradeError::PackageFileMissing;
    }
    const auto path = pathFor(request.fileName);
    const auto pathMutex = lockFor(path);
    std::lock_guard pathLock(*pathMutex);
    const auto stamp = stampOf(path);
    if (!stamp)
    {
        return fetch(request, path, stop, verifiedSha1);
    }
    {
        std::lock_guard lock(m_memoMutex);
        const auto memo = m_memo.find(path);
        if (memo != m_memo.end() && memo->second.stamp == *stamp && digestMatches(request.sha1, memo->second.digests))
        {
            ++m_memoHitCount;
            if (verifiedSha1)
            {
                *verifiedSha1 = memo->second.digests.sha1;
            }
            return UpgradeError::Success;
        }
    }
    const auto digests = digestsOfFile(path);
    if (!digests)
    {
        return fetch(request, path, stop, verifiedSha1);
    }
    {
        std::lock_guard lock(m_memoMutex);
        m_memo[path] = MemoEntry {*stamp, *digests};
    }
    if (digestMatches(request.sha1, *digests))
    {
        if (verifiedSha1)
        {
            *verifiedSha1 = digests->sha1;
        }
        return UpgradeError::Success;
    }
    return fetch(request, path, stop, verifiedSha1);
}

UpgradeError KpkCache::fetch(const Request& request, const std::string& path, const StopToken& stop, std::string* verifiedSha1)
{
    const auto staging = m_options.directory + ".staging/";
    ::mkdir(staging.c_str(), 0770);
    struct stat status {};
    if (::stat(staging.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    {
        return UpgradeError::PackageFileMissing;
    }
    if (!acquireDownloadSlot(request.deadline, stop))
    {
        return stop.stopRequested() ? UpgradeError::CommunicationError : UpgradeError::RepositoryUnreachable;
    }
    const auto part = makeStagingFile(staging);
    if (!part)
    {
        releaseDownloadSlot();
        return UpgradeError::PackageFileMissing;
    }
    const auto fail = [&](UpgradeError error)
    {
        releaseDownloadSlot();
        removeFile(*part);
        return error;
    };
    for (std::int32_t attempt = 1;; ++attempt)
    {
        if (stop.stopRequested())
        {
            return fail(UpgradeError::CommunicationError);
        }
        if (std::chrono::steady_clock::now() >= request.deadline)
        {
            return fail(UpgradeError::RepositoryUnreachable);
        }
        const auto result = m_repository.download(request.url, *part, stop);
        {
            std::lock_guard lock(m_memoMutex);
            ++m_downloadCount;
        }
        if (result.stopped)
        {
            return fail(UpgradeError::CommunicationError);
        }
        if (result.ok)
        {
            break;
        }
        if (result.tooLarge)
        {
            return fail(UpgradeError::PackageTooLarge);
        }
        if (attempt >= m_options.downloadAttempts)
        {
            return fail(UpgradeError::PackageFileMissing);
        }
        const auto wakeAt = std::min(request.deadline,
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(attempt * m_options.retryDelayMs));
        while (std::chrono::steady_clock::now() < wakeAt && !stop.stopRequested())
        {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(NAP, wakeAt - std::chrono::steady_clock::now()));
        }
    }
    const auto digests = digestsOfFile(*part);
    if (!digests || !digestMatches(request.sha1, *digests))
    {
        return fail(UpgradeError::Sha1Mismatch);
    }
    if (std::rename(part->c_str(), path.c_str()) != 0)
    {
        return fail(UpgradeError::PackageFileMissing);
    }
    remember(path, *digests);
    releaseDownloadSlot();
    if (verifiedSha1)
    {
        *verifiedSha1 = digests->sha1;
    }
    return UpgradeError::Success;
}

UpgradeError KpkCache::verifyLocal(const std::string& fileName, std::string& sha1)
{
    const auto path = pathFor(fileName);
    const auto stamp = stampOf(path);
    if (!stamp)
    {
        return UpgradeError::PackageFileMissing;
    }
    {
        std::lock_guard lock(m_memoMutex);
        const auto memo = m_memo.find(path);
        if (memo != m_memo.end() && memo->second.stamp == *stamp)
        {
            ++m_memoHitCount;
            sha1 = memo->second.digests.sha1;
            return UpgradeError::Success;
        }
    }
    const auto digests = digestsOfFile(path);
    if (!digests)
    {
        return UpgradeError::PackageFileMissing;
    }
    {
        std::lock_guard lock(m_memoMutex);
        m_memo[path] = MemoEntry {*stamp, *digests};
    }
    sha1 = digests->sha1;
    return UpgradeError::Success;
}

bool KpkCache::acquireDownloadSlot(std::chrono::steady_clock::time_point deadline, const StopToken& stop)
{
    std::unique_lock lock(m_slotMutex);
    while (m_running >= m_options.maxConcurrentDownloads)
    {
        if (stop.stopRequested() || std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        m_slotFreed.wait_for(lock, SLOT_WAIT);
    }
    ++m_running;
    return true;
}

void KpkCache::releaseDownloadSlot()
{
    {
        std::lock_guard lock(m_slotMutex);
        --m_running;
    }
    m_slotFreed.notify_one();
}

std::uint64_t KpkCache::downloadCount() const
{
    std::lock_guard lock(m_memoMutex);
    return m_downloadCount;
}

std::uint64_t KpkCache::memoHitCount() const
{
    std::lock_guard lock(m_memoMutex);
    return m_memoHitCount;
}

} // namespace job_registry::upgrade
