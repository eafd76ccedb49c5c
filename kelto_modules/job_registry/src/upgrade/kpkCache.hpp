// KpkCache, the verified upgrade packages of the upgrade directory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <job_registry/taskModel.hpp>
#include <kelto_paths/kelto_paths.h>

#include "fileDigest.hpp"
#include "kpkRepository.hpp"
#include "upgradeMessages.hpp"

namespace job_registry::upgrade
{

// Makes packages present and verified in the upgrade directory; a file reaches its final name only verified.
class KpkCache
{
public:
    struct Options
    {
        std::string directory {KELTO_UPGRADE_DIR "/"};
        std::int32_t downloadAttempts {3};
        std::int64_t retryDelayMs {1000};
        std::int32_t maxConcurrentDownloads {2};
    };

    struct Request
    {
        std::string url;
        std::string fileName;
        // The versions file's digest: 40 hexadecimal characters a SHA-1, 64 a SHA-256.
        std::string sha1;
        std::chrono::steady_clock::time_point deadline;
    };

    KpkCache(IKpkRepository& repository, Options options);

    // On success verifiedSha1 (when given) holds the SHA-1 of the verified file.
    UpgradeError ensure(const Request& request, const StopToken& stop, std::string* verifiedSha1 = nullptr);
    UpgradeError verifyLocal(const std::string& fileName, std::string& sha1);
    std::string pathFor(const std::string& fileName) const { return m_options.directory + fileName; }

    std::uint64_t downloadCount() const;
    std::uint64_t memoHitCount() const;

private:
    struct MemoEntry
    {
        FileStamp stamp;
        FileDigests digests;
    };

    UpgradeError fetch(const Request& request, const std::string& path, const StopToken& stop, std::string* verifiedSha1);
    std::shared_ptr<std::mutex> lockFor(const std::string& path);
    bool acquireDownloadSlot(std::chrono::steady_clock::time_point deadline, const StopToken& stop);
    void releaseDownloadSlot();
    void remember(const std::string& path, const FileDigests& digests);

    IKpkRepository& m_repository;
    Options m_options;
    mutable std::mutex m_memoMutex;
    std::map<std::string, std::shared_ptr<std::mutex>> m_pathLocks;
    std::map<std::string, MemoEntry> m_memo;
    std::uint64_t m_downloadCount {0};
    std::uint64_t m_memoHitCount {0};
    std::mutex m_slotMutex;
    std::condition_variable m_slotFreed;
    std::int32_t m_running {0};
};

} // namespace job_registry::upgrade
