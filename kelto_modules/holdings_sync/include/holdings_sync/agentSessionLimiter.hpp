// AgentSessionLimiter, the cap on an agent's admitted sessions not yet answered.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace invsync::sync
{

/// Caps the sessions one agent may have admitted and not yet answered.
class AgentSessionLimiter : public std::enable_shared_from_this<AgentSessionLimiter>
{
public:
    /// One admitted session's place; gives it back when destroyed or released.
    class Slot
    {
    public:
        Slot() = default;
        Slot(std::shared_ptr<AgentSessionLimiter> limiter, std::string agentId);
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        /// Gives the place back; a second call does nothing.
        void release();

    private:
        std::shared_ptr<AgentSessionLimiter> m_limiter;
        std::string m_agentId;
    };

    /// Below 1: 2.
    explicit AgentSessionLimiter(int maxPerAgent);

    /// Empty when the agent already has its cap of sessions pending. Call on a
    /// limiter owned by a shared pointer.
    std::optional<Slot> tryAcquire(std::string_view agentId);

    size_t pending(const std::string& agentId) const;
    size_t maxPerAgent() const { return m_maxPerAgent; }

private:
    void giveBack(const std::string& agentId);

    const size_t m_maxPerAgent;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, size_t> m_pending;
};

} // namespace invsync::sync
