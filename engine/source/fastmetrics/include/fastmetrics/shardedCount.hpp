// A count split over cache lines per thread and summed on read, so the event workers
// that count every event do not contend.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <thread_slot/threadSlot.hpp>

namespace fastmetrics
{
// A count that many threads add to at once, each on a cache line of its own
// (threads beyond the lines share them), summed when read: the workers that
// count every event then never pull one line between them.
class ShardedCount
{
public:
    void add(std::uint64_t n) noexcept
    {
        m_shards[thread_slot::ofThisThread() % SHARDS].value.fetch_add(n, std::memory_order_relaxed);
    }

    std::uint64_t sum() const noexcept
    {
        std::uint64_t total = 0;
        for (const auto& shard : m_shards)
        {
            total += shard.value.load(std::memory_order_relaxed);
        }
        return total;
    }

    // Adds racing with it may stay.
    void reset() noexcept
    {
        for (auto& shard : m_shards)
        {
            shard.value.store(0, std::memory_order_relaxed);
        }
    }

private:
    static constexpr std::size_t SHARDS = 64;
    static constexpr std::size_t LINE = 64;

    struct alignas(LINE) Shard
    {
        std::atomic<std::uint64_t> value {0};
    };

    std::array<Shard, SHARDS> m_shards {};
};
} // namespace fastmetrics
