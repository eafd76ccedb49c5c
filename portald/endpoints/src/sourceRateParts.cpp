// Per-source buckets under a node-wide gate: each holds a fixed part of the
// node's rate and burst, and goes once it has refilled.
#include <portald/endpoints/sourceRateParts.hpp>

#include <algorithm>

#include <portald/http_server/sourceKey.hpp>

namespace portald::endpoints::ratelimit
{
namespace
{
// One second in nanoseconds, the least time between two sweeps.
constexpr std::int64_t kSweepIntervalNs = 1'000'000'000;

// Divides rate and burst by divisor, which must not be zero. A burst of zero or less falls back to
// the rate, and the result is at least 1 so that one whole request can fit: rate 2, burst 0,
// divisor 8 gives rate 0.25 and burst 1, not 0.25.
http::EndpointRateLimiter::Settings partOf(http::EndpointRateLimiter::Settings node, unsigned divisor)
{
    const double parts = static_cast<double>(divisor);
    const double burst = node.burst > 0 ? node.burst : node.ratePerSecond;
    return {node.ratePerSecond / parts, std::max(1.0, burst / parts)};
}
} // namespace

SourceRateParts::SourceRateParts(http::EndpointRateLimiter::Settings node, unsigned divisor, common::SteadyClock clock)
    : m_divisor(std::max(1U, divisor))
    , m_part(partOf(node, m_divisor))
    , m_retryAfterSeconds(http::EndpointRateLimiter(m_part).retryAfterSeconds())
    , m_clock(std::move(clock))
{
}

bool SourceRateParts::allow(std::string_view source)
{
    // Decided before the lock, so a disabled limiter takes no mutex and creates no buckets.
    if (!enabled())
    {
        return true;
    }
    std::lock_guard lock(m_mutex);
    const std::int64_t now = m_clock();
    // The sweep must come before the lookup, since erasing entries could invalidate the iterator
    // found below.
    if (now - m_lastSweepNs >= kSweepIntervalNs)
    {
        sweepLocked(now);
    }
    std::string key = http::sourceKey(source);
    auto found = m_buckets.find(key);
    if (found == m_buckets.end())
    {
        found = m_buckets.emplace(std::move(key), std::make_unique<http::EndpointRateLimiter>(m_part, m_clock)).first;
    }
    return found->second->allow();
}

std::size_t SourceRateParts::sources() const
{
    std::lock_guard lock(m_mutex);
    return m_buckets.size();
}

// The caller must hold m_mutex. A source still short of its full burst keeps its bucket, so
// sweeping does not hand spent allowance back early.
void SourceRateParts::sweepLocked(std::int64_t nowNs)
{
    m_lastSweepNs = nowNs;
    std::erase_if(m_buckets, [&](const auto& entry) { return entry.second->refilledAt(nowNs).second >= m_part.burst; });
}

} // namespace portald::endpoints::ratelimit
