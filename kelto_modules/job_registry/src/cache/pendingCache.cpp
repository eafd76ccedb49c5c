// PendingCache: tickets, stamps, empty marks and their invalidation per agent.
#include <job_registry/pendingCache.hpp>

#include <cstdio>
#include <random>

namespace job_registry::cache
{

PendingCache::PendingCache()
    : m_start(std::random_device {}() * 4294967296ULL + std::random_device {}())
{
}

std::string PendingCache::stamp(Ticket ticket) const
{
    // The longest text is 16 hexadecimal digits, a dash, 20 decimal digits and the terminator: 38
    // bytes.
    char text[48];
    std::snprintf(text, sizeof(text), "%016llx-%llu", static_cast<unsigned long long>(m_start),
                  static_cast<unsigned long long>(ticket));
    return text;
}

bool PendingCache::knownEmpty(const std::string& agentId) const
{
    std::lock_guard lock(m_mutex);
    return m_empty.contains(agentId);
}

PendingCache::Ticket PendingCache::ticket() const
{
    std::lock_guard lock(m_mutex);
    return m_sequence;
}

void PendingCache::markEmpty(const std::string& agentId, Ticket ticket)
{
    std::lock_guard lock(m_mutex);
    if (ticket < m_floor)
    {
        // Invalidations after this ticket may have been forgotten.
        return;
    }
    const auto invalidation = m_invalidatedAt.find(agentId);
    // With ticket 5, an invalidation that raises the sequence to 6 makes the finding stale, so 6 >
    // 5 refuses the mark.
    if (invalidation != m_invalidatedAt.end() && invalidation->second > ticket)
    {
        return;
    }
    m_empty.insert(agentId);
}

void PendingCache::invalidate(const std::string& agentId)
{
    std::lock_guard lock(m_mutex);
    ++m_sequence;
    m_empty.erase(agentId);
    if (m_invalidatedAt.size() >= MAX_REMEMBERED_INVALIDATIONS && !m_invalidatedAt.contains(agentId))
    {
        m_invalidatedAt.clear();
        // The per-agent history is gone, so older tickets are refused for every agent; that costs
        // a repeated lookup, not a wrong empty mark.
        m_floor = m_sequence;
    }
    m_invalidatedAt.insert_or_assign(agentId, m_sequence);
}

void PendingCache::clear()
{
    std::lock_guard lock(m_mutex);
    // The sequence, floor and invalidations stay, so outstanding tickets remain comparable.
    m_empty.clear();
}

std::size_t PendingCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_empty.size();
}

} // namespace job_registry::cache
