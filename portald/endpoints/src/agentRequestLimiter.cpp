// Counts each agent's open requests and body bytes for the gateway's admission.
#include <portald/endpoints/agentRequestLimiter.hpp>

#include <algorithm>
#include <utility>

namespace portald::endpoints
{

// Keeps one entry per agent with its open requests and held bytes, and hands out a Slot for each
// admitted request. A slot remembers what it charged, so its release takes just that out of the
// agent's entry. One mutex guards the entries, but a slot's own fields are unguarded, so one
// thread at a time may use it.
AgentRequestLimiter::Slot::Slot(std::shared_ptr<AgentRequestLimiter> limiter, std::string agentId)
    : m_limiter(std::move(limiter))
    , m_agentId(std::move(agentId))
{
}

AgentRequestLimiter::Slot::Slot(Slot&& other) noexcept
    : m_limiter(std::move(other.m_limiter))
    , m_agentId(std::move(other.m_agentId))
    , m_bytes(std::exchange(other.m_bytes, 0))
{
}

AgentRequestLimiter::Slot& AgentRequestLimiter::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other)
    {
        // The share held so far goes back first, since finding it needs the id and byte count
        // overwritten below.
        release();
        m_limiter = std::move(other.m_limiter);
        m_agentId = std::move(other.m_agentId);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

AgentRequestLimiter::Slot::~Slot()
{
    release();
}

void AgentRequestLimiter::Slot::release() noexcept
{
    if (m_limiter)
    {
        // Emptying the member makes a second release a no-op, and the local keeps the limiter
        // alive until its mutex is unlocked.
        const auto limiter = std::move(m_limiter);
        limiter->releaseSlot(*this);
    }
    m_limiter.reset();
    m_bytes = 0;
}

AgentRequestLimiter::AgentRequestLimiter(std::uint64_t maxRequestsPerAgent, std::uint64_t maxInflightBytesPerAgent)
    : m_maxRequests(maxRequestsPerAgent)
    , m_maxBytes(maxInflightBytesPerAgent)
{
}

std::optional<AgentRequestLimiter::Slot> AgentRequestLimiter::tryAcquire(std::string_view agentId)
{
    std::string agent(agentId);
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[agent];
        if (entry.requests >= m_maxRequests)
        {
            if (entry.requests == 0)
            {
                m_entries.erase(agent); // a cap of 0 leaves nothing behind
            }
            return std::nullopt;
        }
        ++entry.requests;
    }
    return Slot(shared_from_this(), std::move(agent));
}

bool AgentRequestLimiter::charge(Slot& slot, std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(slot.m_agentId);
        // Held bytes never exceed the cap, so the subtraction cannot wrap, while a sum with a huge
        // request could. With a cap of 1000 and 900 held, 100 more fit and 101 are refused.
        if (found == m_entries.end() || m_maxBytes - found->second.bytes < bytes)
        {
            return false;
        }
        found->second.bytes += bytes;
    }
    slot.m_bytes += bytes;
    return true;
}

void AgentRequestLimiter::refund(Slot& slot, std::uint64_t bytes)
{
    // A slot gives back no more than it charged: with 300 charged, a refund of 500 returns 300.
    const std::uint64_t given = std::min(slot.m_bytes, bytes);
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(slot.m_agentId);
        if (found != m_entries.end())
        {
            found->second.bytes -= std::min(found->second.bytes, given);
        }
    }
    slot.m_bytes -= given;
}

std::size_t AgentRequestLimiter::TEST_agentsHolding() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::uint64_t AgentRequestLimiter::TEST_bytesHeldBy(std::string_view agentId) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(std::string(agentId));
    return found == m_entries.end() ? 0 : found->second.bytes;
}

void AgentRequestLimiter::releaseSlot(Slot& slot) noexcept
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(slot.m_agentId);
    if (found == m_entries.end())
    {
        return;
    }
    found->second.bytes -= std::min(found->second.bytes, slot.m_bytes);
    // The last open request takes the entry with it, so the map does not grow with agents that
    // have gone idle.
    if (--found->second.requests == 0)
    {
        m_entries.erase(found);
    }
}

} // namespace portald::endpoints
