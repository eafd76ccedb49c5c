// AgentSessionLimiter: places taken and given back per agent under its lock.
#include <holdings_sync/agentSessionLimiter.hpp>

namespace invsync::sync
{

AgentSessionLimiter::Slot::Slot(std::shared_ptr<AgentSessionLimiter> limiter, std::string agentId)
    : m_limiter(std::move(limiter))
    , m_agentId(std::move(agentId))
{
}

AgentSessionLimiter::Slot& AgentSessionLimiter::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_limiter = std::move(other.m_limiter);
        m_agentId = std::move(other.m_agentId);
    }
    return *this;
}

AgentSessionLimiter::Slot::~Slot()
{
    release();
}

void AgentSessionLimiter::Slot::release()
{
    if (m_limiter)
    {
        m_limiter->giveBack(m_agentId);
        m_limiter.reset();
    }
}

AgentSessionLimiter::AgentSessionLimiter(int maxPerAgent)
    : m_maxPerAgent(maxPerAgent < 1 ? 2 : static_cast<size_t>(maxPerAgent))
{
}

std::optional<AgentSessionLimiter::Slot> AgentSessionLimiter::tryAcquire(std::string_view agentId)
{
    std::string id(agentId);
    {
        std::lock_guard lock(m_mutex);
        auto& count = m_pending[id];
        if (count >= m_maxPerAgent)
        {
            return std::nullopt;
        }
        ++count;
    }
    return Slot(shared_from_this(), std::move(id));
}

size_t AgentSessionLimiter::pending(const std::string& agentId) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_pending.find(agentId);
    return found == m_pending.end() ? 0 : found->second;
}

void AgentSessionLimiter::giveBack(const std::string& agentId)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_pending.find(agentId);
    if (found != m_pending.end() && --found->second == 0)
    {
        m_pending.erase(found);
    }
}

} // namespace invsync::sync
