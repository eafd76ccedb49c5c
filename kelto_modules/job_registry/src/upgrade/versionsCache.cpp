// VersionsCache: the repository's versions files parsed and kept for a time-to-live.
#include "versionsCache.hpp"

#include <algorithm>

#include "versionRules.hpp"

namespace job_registry::upgrade
{
namespace
{
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void acceptLine(std::string_view line, std::vector<VersionEntry>& entries)
{
    if (!line.empty() && line.back() == '\r')
    {
        line.remove_suffix(1);
    }
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0)
    {
        return;
    }
    const auto version = line.substr(0, space);
    const auto digest = line.substr(space + 1);
    if (!(version.front() == 'v' || (version.front() >= '0' && version.front() <= '9')) || digest.empty()
        || !std::all_of(digest.begin(), digest.end(), isHexDigit))
    {
        return;
    }
    entries.push_back({std::string(version), std::string(digest)});
}
} // namespace

std::vector<VersionEntry> parseVersionsFile(const std::string& text)
{
    std::vector<VersionEntry> entries;
    std::string_view rest = text;
    for (;;)
    {
        const auto end = rest.find('\n');
        acceptLine(rest.substr(0, end), entries);
        if (end == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return entries;
}

std::optional<std::string> findSha1(const std::vector<VersionEntry>& entries, const std::string& version)
{
    for (const auto& entry : entries)
    {
        if (compareVersions(version, entry.version, true) == 0)
        {
            return entry.sha1;
        }
    }
    return std::nullopt;
}

VersionsCache::VersionsCache(IKpkRepository& repository, std::int64_t ttlSeconds, portald::common::SteadyClock clock)
    : m_repository(repository)
    , m_ttlNs(portald::common::nsOfSeconds(std::max<std::int64_t>(ttlSeconds, 0)))
    , m_clock(std::move(clock))
{
}

std::optional<std::vector<VersionEntry>> VersionsCache::freshLocked(const std::string& url)
{
    const auto found = m_entries.find(url);
    if (found == m_entries.end() || found->second.expiresAtNs <= m_clock())
    {
        return std::nullopt;
    }
    ++m_hitCount;
    return found->second.entries;
}

std::shared_ptr<std::mutex> VersionsCache::lockFor(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    auto& slot = m_locks[url];
    if (!slot)
    {
        slot = std::make_shared<std::mutex>();
    }
    return slot;
}

VersionsLookup VersionsCache::get(const std::string& url)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto entries = freshLocked(url))
        {
            return {UpgradeError::Success, std::move(*entries)};
        }
    }
    const auto urlMutex = lockFor(url);
    std::lock_guard urlLock(*urlMutex);
    {
        std::lock_guard lock(m_mutex);
        if (auto entries = freshLocked(url))
        {
            return {UpgradeError::Success, std::move(*entries)};
        }
    }
    std::string body;
    const auto result = m_repository.fetchVersions(url, body);
    {
        std::lock_guard lock(m_mutex);
        ++m_fetchCount;
    }
    if (!result.ok)
    {
        return {UpgradeError::RepositoryUnreachable, {}};
    }
    auto entries = parseVersionsFile(body);
    if (entries.empty())
    {
        return {UpgradeError::RepositoryUnreachable, {}};
    }
    std::lock_guard lock(m_mutex);
    m_entries[url] = Entry {m_clock() + m_ttlNs, entries};
    return {UpgradeError::Success, std::move(entries)};
}

std::uint64_t VersionsCache::fetchCount() const
{
    std::lock_guard lock(m_mutex);
    return m_fetchCount;
}

std::uint64_t VersionsCache::hitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_hitCount;
}

} // namespace job_registry::upgrade
