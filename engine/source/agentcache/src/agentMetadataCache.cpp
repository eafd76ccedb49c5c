// Header resolution: a hit on the known text under a shared lock, else parse, check and
// replace the agent's entry; and the time-to-live cleanup.
#include <agentcache/agentMetadataCache.hpp>

#include <mutex>
#include <stdexcept>

#include <base/json.hpp>
#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>

#include "headerRules.hpp"

namespace agentcache
{
namespace
{
// Finds a header's document by the hash of its text and, for a new text, parses, checks and stores
// it. Two maps share the same entry objects: m_byAgent holds one entry per agent id, m_byHash
// leads from a text to its entry. A lookup that hits holds the lock shared, so it changes nothing
// in an entry but the atomic access time. Storing and cleanup hold it exclusively and change both
// maps together; cleanup judges entries by the times that hits and insertions left.
constexpr auto MAX_TTL = std::chrono::seconds(86400);
constexpr size_t INITIAL_BUCKETS = 1024;

std::chrono::seconds checkedTtl(std::chrono::seconds ttl)
{
    if (ttl <= std::chrono::seconds::zero() || ttl > MAX_TTL)
    {
        throw std::invalid_argument("AgentMetadataCache: TTL must be > 0 and <= 86400 seconds");
    }
    return ttl;
}

portald::common::SteadyClock checkedClock(portald::common::SteadyClock clock)
{
    if (!clock)
    {
        throw std::invalid_argument("AgentMetadataCache: clock function must be valid");
    }
    return clock;
}
} // namespace

// Both arguments are checked in the initializer list, so a bad one throws before any counter is
// requested.
AgentMetadataCache::AgentMetadataCache(std::chrono::seconds ttl, portald::common::SteadyClock clock)
    : m_ttl(checkedTtl(ttl))
    , m_clock(checkedClock(std::move(clock)))
{
    m_byAgent.reserve(INITIAL_BUCKETS);
    m_byHash.reserve(INITIAL_BUCKETS);
    auto* metrics = base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
    m_hits = metrics->getCounter("agent.cache.hits");
    m_insertions = metrics->getCounter("agent.cache.insertions");
    m_updates = metrics->getCounter("agent.cache.updates");
    m_evictions = metrics->getCounter("agent.cache.evictions");
}

AgentMetadataCache::~AgentMetadataCache() = default;

// The caller holds m_mutex, shared or exclusive, which keeps the entry in place; the returned
// pointer keeps the document alive after the lock is gone.
AgentMetadataCache::Resolved AgentMetadataCache::hit(CacheEntry& entry)
{
    entry.lastAccess.store(m_clock(), std::memory_order_relaxed);
    m_hits->add(1);
    return {entry.document, Outcome::Hit};
}

AgentMetadataCache::Resolved AgentMetadataCache::resolveHeader(std::string_view headerText)
{
    const size_t hash = std::hash<std::string_view> {}(headerText);
    {
        std::shared_lock lock(m_mutex);
        const auto found = m_byHash.find(hash);
        // Different texts can share a hash, so the stored text decides; a mismatch is treated as a
        // new text.
        if (found != m_byHash.end() && found->second->text == headerText)
        {
            return hit(*found->second);
        }
    }

    // Parsed and checked without the lock: the same new text may be parsed twice.
    auto document = std::make_shared<json::Json>(headerText);
    const auto agentId = checkedAgentId(*document);
    if (dottedNamesReachReserved(headerText))
    {
        throw std::runtime_error("AgentMetadataCache: dotted header member names must not reach kelto.*");
    }

    std::unique_lock lock(m_mutex);
    // Another thread may have stored this text while no lock was held; using its entry keeps one
    // document per text.
    if (const auto found = m_byHash.find(hash); found != m_byHash.end() && found->second->text == headerText)
    {
        return hit(*found->second);
    }

    auto entry = std::make_shared<CacheEntry>();
    // Moving the pointer leaves the Json object where it is, so the agentId view taken from it
    // still serves as the key below.
    entry->document = std::move(document);
    entry->hash = hash;
    entry->text = headerText;
    entry->lastAccess.store(m_clock(), std::memory_order_relaxed);

    auto [slot, inserted] = m_byAgent.try_emplace(std::string(agentId), entry);
    if (!inserted)
    {
        // Only the agent's own element: another text with the same hash may hold the slot.
        if (const auto old = m_byHash.find(slot->second->hash); old != m_byHash.end() && old->second == slot->second)
        {
            m_byHash.erase(old);
        }
        slot->second = entry;
    }
    // On a hash collision this takes the slot from the other agent, whose next header is then
    // parsed again and counted as an update.
    m_byHash[hash] = entry;

    (inserted ? m_insertions : m_updates)->add(1);
    return {entry->document, inserted ? Outcome::Insertion : Outcome::Update};
}

size_t AgentMetadataCache::cleanup()
{
    std::unique_lock lock(m_mutex);
    const auto now = m_clock();
    size_t removed = 0;
    for (auto it = m_byAgent.begin(); it != m_byAgent.end();)
    {
        const auto& entry = it->second;
        if (now - entry->lastAccess.load(std::memory_order_relaxed) <= std::chrono::nanoseconds(m_ttl).count())
        {
            ++it;
            continue;
        }
        // Done before the erase below, because entry is a reference into the m_byAgent element
        // that the erase destroys.
        if (const auto byHash = m_byHash.find(entry->hash); byHash != m_byHash.end() && byHash->second == entry)
        {
            m_byHash.erase(byHash);
        }
        it = m_byAgent.erase(it);
        ++removed;
    }
    if (removed != 0)
    {
        m_evictions->add(removed);
    }
    return removed;
}

size_t AgentMetadataCache::size() const
{
    std::shared_lock lock(m_mutex);
    return m_byAgent.size();
}
} // namespace agentcache
