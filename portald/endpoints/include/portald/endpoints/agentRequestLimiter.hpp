// AgentRequestLimiter of agentRequestLimiter.cpp, owned by the facade for the gateway.
#pragma once
// The per-agent admission the authentication gateway applies before decoding a body.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace portald::endpoints
{

/// Each authenticated agent's share of the in-flight budget: open requests and
/// body bytes at once. Always owned through a shared pointer.
class AgentRequestLimiter : public std::enable_shared_from_this<AgentRequestLimiter>
{
public:
    /// One admitted request; move-only, gives its share back once.
    class Slot
    {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        void release() noexcept;

        bool held() const { return m_limiter != nullptr; }
        const std::string& agentId() const { return m_agentId; }
        std::uint64_t bytes() const { return m_bytes; }

    private:
        friend class AgentRequestLimiter;
        Slot(std::shared_ptr<AgentRequestLimiter> limiter, std::string agentId);

        std::shared_ptr<AgentRequestLimiter> m_limiter;
        std::string m_agentId;
        std::uint64_t m_bytes {0};
    };

    AgentRequestLimiter(std::uint64_t maxRequestsPerAgent, std::uint64_t maxInflightBytesPerAgent);

    /// Empty when the agent already holds its open requests.
    std::optional<Slot> tryAcquire(std::string_view agentId);

    /// Adds bytes to the slot and its agent while the agent stays within its
    /// byte share; false (nothing added) otherwise.
    bool charge(Slot& slot, std::uint64_t bytes);
    /// Gives back up to bytes of what the slot charged.
    void refund(Slot& slot, std::uint64_t bytes);

    std::uint64_t maxRequestsPerAgent() const { return m_maxRequests; }
    std::uint64_t maxInflightBytesPerAgent() const { return m_maxBytes; }
    /// Agents holding at least one open request.
    std::size_t TEST_agentsHolding() const;
    /// Bytes the agent holds now; 0 without an entry.
    std::uint64_t TEST_bytesHeldBy(std::string_view agentId) const;

private:
    struct Entry
    {
        std::uint64_t requests {0};
        std::uint64_t bytes {0};
    };

    void releaseSlot(Slot& slot) noexcept;

    const std::uint64_t m_maxRequests;
    const std::uint64_t m_maxBytes;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace portald::endpoints
