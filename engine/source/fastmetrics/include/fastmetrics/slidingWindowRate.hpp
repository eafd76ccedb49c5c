// The lock-free events-per-second rate over the last minutes, a ring of one-second buckets,
// behind the engine's rate metrics.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <kelto_clock/steadyClock.hpp>

namespace fastmetrics
{
// Events per second of the steady clock over the last minutes: a ring of
// one-second buckets written and read without a lock.
class SlidingWindowRate
{
public:
    // 31 minutes, so the 30-minute window never reads a bucket being reused.
    static constexpr std::size_t BUCKETS = 1860;

    explicit SlidingWindowRate(portald::common::SteadyClock clock = portald::common::steadyNowNs);

    // Whole seconds of the clock.
    std::int64_t currentSecond() const { return m_clock() / 1'000'000'000; }

    // Counts events in the current second.
    void record(std::uint64_t count = 1) { recordAt(currentSecond(), count); }
    // Counts events in an earlier second; ignored once its bucket holds a later one.
    void recordAt(std::int64_t second, std::uint64_t count);

    // Average events per second over the last `seconds` seconds.
    double rate(std::size_t seconds) const;

private:
    struct Bucket
    {
        // -1 while a writer resets the bucket for a new second.
        std::atomic<std::int64_t> second {0};
        std::atomic<std::uint64_t> count {0};
    };

    portald::common::SteadyClock m_clock;
    std::array<Bucket, BUCKETS> m_buckets;
};
} // namespace fastmetrics
