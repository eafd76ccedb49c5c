// The token bucket that limits how fast the queues' consumers take elements.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <kelto_clock/steadyClock.hpp>

namespace fastqueue
{
// Where the rate limiter reads the time and waits; empty members get the
// real ones (monotonic clock, sleep or yield).
struct TimeSource
{
    portald::common::SteadyClock now;
    // Waits about this long; up to 1000 microseconds only yields.
    std::function<void(int64_t)> pause;
};

// Token bucket limiting how fast consumers take elements out.
class RateLimiter
{
public:
    RateLimiter(double burstCapacity, double refillPerMicro, TimeSource time = {});

    void refill();
    bool tryConsume(double n);
    // Waits at most timeoutMicros for n tokens.
    bool consume(double n, int64_t timeoutMicros);

    // Takes as many whole tokens as the bucket holds, up to max.
    std::size_t tryConsumeUpTo(std::size_t max);
    // Returns tokens taken for elements that were not there.
    void giveBack(double n);

    // Microseconds of the time source.
    int64_t now() const { return m_time.now() / 1000; }

private:
    bool take(double n);

    std::atomic<double> m_tokens;
    std::atomic<int64_t> m_lastRefill;
    double m_burstCapacity;
    double m_refillPerMicro;
    TimeSource m_time;
};

// Rate and burst are truncated to whole numbers; a burst of 0 means the rate.
std::unique_ptr<RateLimiter> makeRateLimiter(double maxElementsPerSecond, double burstSize, TimeSource time = {});
} // namespace fastqueue
