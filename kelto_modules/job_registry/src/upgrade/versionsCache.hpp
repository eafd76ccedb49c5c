// VersionsCache, the versions files by URL with their entries and digests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kelto_clock/steadyClock.hpp>

#include "kpkRepository.hpp"
#include "upgradeMessages.hpp"

namespace job_registry::upgrade
{

struct VersionEntry
{
    std::string version;
    // The listed digest as written (a SHA-1 or, with 64 characters, a SHA-256).
    std::string sha1;
};

struct VersionsLookup
{
    UpgradeError error {UpgradeError::Success};
    std::vector<VersionEntry> entries;
};

std::vector<VersionEntry> parseVersionsFile(const std::string& text);
std::optional<std::string> findSha1(const std::vector<VersionEntry>& entries, const std::string& version);

// Parsed versions files by URL for a time-to-live; one fetch per URL at a time.
class VersionsCache
{
public:
    VersionsCache(IKpkRepository& repository,
                  std::int64_t ttlSeconds,
                  portald::common::SteadyClock clock = portald::common::steadyNowNs);

    VersionsLookup get(const std::string& url);
    std::uint64_t fetchCount() const;
    std::uint64_t hitCount() const;

private:
    struct Entry
    {
        std::int64_t expiresAtNs;
        std::vector<VersionEntry> entries;
    };

    std::shared_ptr<std::mutex> lockFor(const std::string& url);
    std::optional<std::vector<VersionEntry>> freshLocked(const std::string& url);

    IKpkRepository& m_repository;
    std::int64_t m_ttlNs;
    portald::common::SteadyClock m_clock;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::map<std::string, std::shared_ptr<std::mutex>> m_locks;
    std::uint64_t m_fetchCount {0};
    std::uint64_t m_hitCount {0};
};

} // namespace job_registry::upgrade
