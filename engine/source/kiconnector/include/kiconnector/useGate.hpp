// A gate that lets many threads use a resource at once and one close it after they left,
// counting users on separate cache lines; the gateway's indexing passes it.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <thread_slot/threadSlot.hpp>

namespace kiconnector
{
// Lets any number of threads use a resource at once and one thread close it:
// `close` returns once nobody is inside and lets nobody in afterwards. A thread
// counts itself in on a cache line of its own, so users that come for every
// event share no line while the gate stays open.
class UseGate
{
public:
    // True when the caller is in; it calls `leave` on the same thread.
    bool enter() noexcept
    {
        auto& inside = m_slots[thread_slot::ofThisThread() % SLOTS].inside;
        inside.fetch_add(1, std::memory_order_seq_cst);
        if (m_closed.load(std::memory_order_seq_cst))
        {
            inside.fetch_sub(1, std::memory_order_release);
            return false;
        }
        return true;
    }

    // Whether the gate was closed; a caller outside it may read this to do nothing once it is.
    bool closed() const noexcept { return m_closed.load(std::memory_order_acquire); }

    void leave() noexcept
    {
        m_slots[thread_slot::ofThisThread() % SLOTS].inside.fetch_sub(1, std::memory_order_release);
    }

    void close() noexcept
    {
        m_closed.store(true, std::memory_order_seq_cst);
        for (const auto& slot : m_slots)
        {
            while (slot.inside.load(std::memory_order_acquire) != 0)
            {
                std::this_thread::yield();
            }
        }
    }

private:
    static constexpr std::size_t SLOTS = 64;

    struct alignas(64) Slot
    {
        std::atomic<std::uint32_t> inside {0};
    };

    std::array<Slot, SLOTS> m_slots {};
    std::atomic<bool> m_closed {false};
};

// Inside the gate for a scope, when `entered`.
class GateUse
{
public:
    explicit GateUse(UseGate& gate) noexcept
        : m_gate(gate)
        , m_entered(gate.enter())
    {
    }
    ~GateUse()
    {
        if (m_entered)
        {
            m_gate.leave();
        }
    }
    GateUse(const GateUse&) = delete;
    GateUse& operator=(const GateUse&) = delete;

    bool entered() const noexcept { return m_entered; }

private:
    UseGate& m_gate;
    bool m_entered;
};
} // namespace kiconnector
