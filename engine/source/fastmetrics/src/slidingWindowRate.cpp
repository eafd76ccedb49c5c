// Records events into one-second buckets, resetting a reused bucket without a lock,
// and averages the buckets of a window.
#include <fastmetrics/slidingWindowRate.hpp>

namespace fastmetrics
{
namespace
{
// A bucket belongs to the second stored in it. A writer claims it for a later second by swapping
// in this marker, stores the count and then publishes the second.
constexpr std::int64_t RESETTING = -1;
} // namespace

SlidingWindowRate::SlidingWindowRate(portald::common::SteadyClock clock)
    : m_clock(std::move(clock))
{
}

void SlidingWindowRate::recordAt(std::int64_t second, std::uint64_t count)
{
    // A second of -1 would compare equal to the marker, and a negative value would turn into a
    // huge index.
    if (second < 0)
    {
        return;
    }
    // Seconds 5000 and 6860 both map to bucket 1280, so the stored second tells them apart.
    auto& bucket = m_buckets[static_cast<std::size_t>(second) % BUCKETS];
    while (true)
    {
        auto held = bucket.second.load(std::memory_order_acquire);
        if (held == second)
        {
            bucket.count.fetch_add(count, std::memory_order_relaxed);
            return;
        }
        if (held == RESETTING)
        {
            continue;
        }
        if (held > second)
        {
            return;
        }
        if (bucket.second.compare_exchange_weak(held, RESETTING, std::memory_order_acq_rel))
        {
            bucket.count.store(count, std::memory_order_relaxed);
            // Released after the count, so a reader that sees the new second does not see the old
            // count.
            bucket.second.store(second, std::memory_order_release);
            return;
        }
    }
}

double SlidingWindowRate::rate(std::size_t seconds) const
{
    if (seconds == 0)
    {
        return 0.0;
    }
    const auto now = currentSecond();
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < seconds && static_cast<std::int64_t>(j) <= now; ++j)
    {
        const auto wanted = now - static_cast<std::int64_t>(j);
        const auto& bucket = m_buckets[static_cast<std::size_t>(wanted) % BUCKETS];
        if (bucket.second.load(std::memory_order_acquire) != wanted)
        {
            continue;
        }
        const auto count = bucket.count.load(std::memory_order_relaxed);
        // Checked again because the bucket may have been reused while its count was read.
        if (bucket.second.load(std::memory_order_acquire) == wanted)
        {
            sum += count;
        }
    }
    return static_cast<double>(sum) / static_cast<double>(seconds);
}
} // namespace fastmetrics
