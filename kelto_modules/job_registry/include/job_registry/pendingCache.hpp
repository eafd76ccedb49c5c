// PendingCache, the agents known to have no pending task, so their polls skip the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace job_registry::cache
{

// Agents known to have no pending agent task, so their polls skip the store.
// A poll takes a ticket before its store read and marks the agent empty with it; a creation invalidates after
// its store call. A mark whose ticket predates an invalidation of that agent would stand for a read that may
// have missed the new task, so it is not taken.
// Peers see a ticket as its stamp: an answer of no task stamped with a ticket stays true while the stamp of the
// current ticket is the same. The stamp carries this cache's own random start, so a restarted module never repeats one.
class PendingCache
{
public:
    using Ticket = std::uint64_t;

    // Invalidations remembered at most; beyond it the record restarts and older tickets mark nothing.
    static constexpr std::size_t MAX_REMEMBERED_INVALIDATIONS = 4096;

    PendingCache();

    bool knownEmpty(const std::string& agentId) const;
    Ticket ticket() const;
    std::string stamp(Ticket ticket) const;
    void markEmpty(const std::string& agentId, Ticket ticket);
    void invalidate(const std::string& agentId);
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_empty;
    // The sequence number of each agent's latest invalidation, counted from m_floor.
    std::map<std::string, Ticket, std::less<>> m_invalidatedAt;
    Ticket m_sequence {0};
    Ticket m_floor {0};
    const std::uint64_t m_start;
};

} // namespace job_registry::cache
