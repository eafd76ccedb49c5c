// The token bucket: refill from the time source, takes with and without waiting, give-back.
#include <base/fastqueue/rateLimiter.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace fastqueue
{
namespace
{
void sleepOrYield(int64_t micros)
{
    // Waits of up to 1000 microseconds only yield, so consume may go round its loop many times for
    // a short one.
    if (micros > 1000)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    else
    {
        std::this_thread::yield();
    }
}

// Whole count of a double; NaN and negatives give 0, huge values saturate.
uint64_t wholeCount(double value)
{
    // Written as a negation because every ordered comparison with NaN is false; 0.9 ends here too.
    if (!(value >= 1.0))
    {
        return 0;
    }
    // The limit rounds up to 2^64 as a double, so this catches each value whose cast would be
    // undefined.
    if (value >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
    {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(value);
}

TimeSource withDefaults(TimeSource time)
{
    if (!time.now)
    {
        time.now = portald::common::steadyNowNs;
    }
    if (!time.pause)
    {
        time.pause = sleepOrYield;
    }
    return time;
}
} // namespace

RateLimiter::RateLimiter(double burstCapacity, double refillPerMicro, TimeSource time)
    : m_tokens(burstCapacity)
    , m_lastRefill(0)
    , m_burstCapacity(burstCapacity)
    , m_refillPerMicro(refillPerMicro)
    , m_time(withDefaults(std::move(time)))
{
    // Set in the body, once m_time is in place. The bucket starts full, so no time before this
    // point is credited.
    m_lastRefill.store(now());
}

void RateLimiter::refill()
{
    const auto micros = now();
    auto last = m_lastRefill.load();
    const auto elapsed = micros - last;
    // The exchange lets one thread claim the interval; a thread that loses the race adds nothing,
    // so the same microseconds are not credited twice.
    if (elapsed <= 0 || !m_lastRefill.compare_exchange_strong(last, micros))
    {
        return;
    }
    auto tokens = m_tokens.load();
    // A failed exchange reloads tokens and the sum is worked out again. Fractions are kept: 500
    // microseconds at 0.001 add 0.5.
    while (!m_tokens.compare_exchange_weak(
        tokens, std::min(m_burstCapacity, tokens + static_cast<double>(elapsed) * m_refillPerMicro)))
    {
    }
}

bool RateLimiter::take(double n)
{
    auto tokens = m_tokens.load();
    while (true)
    {
        // All or nothing: with 3 tokens, a request for 5 fails and leaves the 3 in place.
        if (!(tokens >= n))
        {
            return false;
        }
        if (m_tokens.compare_exchange_weak(tokens, tokens - n))
        {
            return true;
        }
    }
}

bool RateLimiter::tryConsume(double n)
{
    refill();
    return take(n);
}

bool RateLimiter::consume(double n, int64_t timeoutMicros)
{
    // A timeout of zero or less means one attempt with no pause.
    if (timeoutMicros < 1)
    {
        return tryConsume(n);
    }
    const auto start = now();
    while (true)
    {
        refill();
        if (take(n))
        {
            return true;
        }
        const auto spent = now() - start;
        if (spent >= timeoutMicros)
        {
            return false;
        }
        int64_t wait = 0;
        // With 2 tokens, n of 5 and 0.001 per microsecond, the wait is about 3000 microseconds,
        // cut to the time left. An n above the burst capacity is never met and runs into the
        // timeout.
        const auto deficit = n - m_tokens.load();
        if (deficit > 0)
        {
            wait = std::min(timeoutMicros - spent, static_cast<int64_t>(deficit / m_refillPerMicro));
        }
        // Only an estimate, as other threads may take the new tokens first; hence the fresh refill
        // and take on each pass.
        m_time.pause(wait);
    }
}

std::size_t RateLimiter::tryConsumeUpTo(std::size_t max)
{
    refill();
    auto tokens = m_tokens.load();
    while (true)
    {
        // Whole tokens only: 3.7 tokens with max 10 yield 3 and leave 0.7 to grow.
        const auto whole = tokens >= 1.0 ? std::floor(tokens) : 0.0;
        const auto n = std::min(static_cast<double>(max), whole);
        if (n < 1.0)
        {
            return 0;
        }
        if (m_tokens.compare_exchange_weak(tokens, tokens - n))
        {
            return static_cast<std::size_t>(n);
        }
    }
}

void RateLimiter::giveBack(double n)
{
    auto tokens = m_tokens.load();
    // Tokens that no longer fit under the burst capacity are dropped.
    while (!m_tokens.compare_exchange_weak(tokens, std::min(m_burstCapacity, tokens + n)))
    {
    }
}

std::unique_ptr<RateLimiter> makeRateLimiter(double maxElementsPerSecond, double burstSize, TimeSource time)
{
    // Fractions are cut off, so a rate of 0.5 counts as 0 and throws below.
    const auto rate = wholeCount(maxElementsPerSecond);
    const auto burst = wholeCount(burstSize);
    if (rate == 0)
    {
        throw std::runtime_error("maxElementsPerSecond must be greater than 0");
    }
    // Without a burst size the bucket holds one second's worth: rate 500 gives capacity 500 and
    // 0.0005 tokens per microsecond.
    const auto capacity = static_cast<double>(burst != 0 ? burst : rate);
    return std::make_unique<RateLimiter>(capacity, static_cast<double>(rate) / 1'000'000.0, std::move(time));
}
} // namespace fastqueue
