// The sharded agent table behind "/control": copy-on-write entries and the eviction
// of agents that went silent.
#include <portald/control/agentRegistry.hpp>

#include <algorithm>
#include <ctime>
#include <mutex>

namespace portald::control
{
namespace
{
// Keeps each agent's entry as a shared snapshot that is replaced, not edited. A reader copies the
// pointer under its shard's shared lock and can go on using that snapshot after an update or
// eviction. Updates read, decide and store under one exclusive lock, so concurrent updates of an
// agent cannot overwrite each other unseen. No method holds two shard locks at once.
bool expired(const AgentEntry& entry, std::uint64_t now, std::uint64_t maxAge)
{
    const auto reference = static_cast<std::uint64_t>(std::max(entry.lastSeen, entry.firstSeen));
    // The upper bound also keeps the unsigned subtraction from wrapping. With maxAge 21600 and
    // reference 1000, the entry stays at now 22600 and expires at 22601.
    return reference >= 1 && reference <= now && now - reference > maxAge;
}
} // namespace

std::shared_ptr<const AgentEntry> AgentRegistry::get(std::uint32_t agentId) const
{
    const auto& shard = m_shards[agentId % kShards];
    std::shared_lock lock(shard.mutex);
    const auto found = shard.entries.find(agentId);
    return found == shard.entries.end() ? nullptr : found->second;
}

std::uint64_t AgentRegistry::size() const
{
    std::uint64_t total = 0;
    for (const auto& shard : m_shards)
    {
        // Shards are locked in turn, so under concurrent changes the total may match no single
        // moment.
        std::shared_lock lock(shard.mutex);
        total += shard.entries.size();
    }
    return total;
}

std::shared_ptr<const AgentEntry> AgentRegistry::update(std::uint32_t agentId, const Updater& fn)
{
    auto& shard = m_shards[agentId % kShards];
    std::unique_lock lock(shard.mutex);
    const auto found = shard.entries.find(agentId);
    std::shared_ptr<const AgentEntry> current = found == shard.entries.end() ? nullptr : found->second;
    // The updater gets null for an agent without an entry, and its null result then adds none.
    auto replacement = fn(current);
    if (!replacement)
    {
        return current;
    }
    std::shared_ptr<const AgentEntry> stored = std::move(replacement);
    shard.entries[agentId] = stored;
    return stored;
}

void AgentRegistry::evictExpiredEntries(std::uint64_t maxAgeSeconds)
{
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    for (auto& shard : m_shards)
    {
        std::vector<std::uint32_t> candidates;
        {
            std::shared_lock lock(shard.mutex);
            candidates.reserve(shard.entries.size());
            for (const auto& [id, entry] : shard.entries)
            {
                if (expired(*entry, now, maxAgeSeconds))
                {
                    candidates.push_back(id);
                }
            }
        }
        if (candidates.empty())
        {
            continue;
        }
        // Scanned under the shared lock so lookups go on; checked again, since the agent
        // may have been seen in between.
        std::unique_lock lock(shard.mutex);
        for (const auto id : candidates)
        {
            // Looked up by id again because iterators from the scan may be invalid once its lock
            // was released.
            const auto found = shard.entries.find(id);
            if (found != shard.entries.end() && expired(*found->second, now, maxAgeSeconds))
            {
                shard.entries.erase(found);
            }
        }
    }
}

} // namespace portald::control
