// The token bucket of the node-wide endpoints; the rate gates of the public
// routes hold one each and the diagnostics read its state.
#include "portald/http_server/endpointRateLimiter.hpp"

#include <algorithm>
#include <cmath>

namespace portald::http
{
namespace
{
// Whole seconds until one token is back, rounded up and at least 1: a rate of 0.3 gives ceil(3.33)
// = 4, a rate of 50 gives 1.
int32_t retryAfterFor(double rate)
{
    // Negated so that NaN lands here too, along with zero and negative rates.
    if (!(rate > 0))
    {
        return 1;
    }
    const double seconds = std::ceil(1.0 / rate);
    // The cap keeps the cast within int32_t when a tiny rate makes the wait huge.
    return seconds < 1 ? 1 : static_cast<int32_t>(std::min(seconds, 2147483647.0));
}
} // namespace

EndpointRateLimiter::EndpointRateLimiter(Settings settings, common::SteadyClock now)
    : m_enabled(settings.ratePerSecond > 0)
    , m_ratePerSecond(settings.ratePerSecond)
    , m_burst(settings.burst > 0 ? settings.burst : settings.ratePerSecond)
    , m_retryAfterSeconds(retryAfterFor(settings.ratePerSecond))
    , m_now(std::move(now))
    , m_tokens(m_burst)
{
}

// Only computes, so that diagnostics() can read the level without spending or storing; both
// callers hold m_mutex.
std::pair<std::int64_t, double> EndpointRateLimiter::refilledAt(std::int64_t nowNs) const
{
    // Zero marks a bucket not yet used, still at its starting level; a clock that has not advanced
    // adds nothing.
    if (m_lastRefillNs == 0 || nowNs <= m_lastRefillNs)
    {
        return {m_lastRefillNs, m_tokens};
    }
    const double elapsed = static_cast<double>(nowNs - m_lastRefillNs) / 1e9;
    return {m_lastRefillNs, std::min(m_burst, m_tokens + elapsed * m_ratePerSecond)};
}

bool EndpointRateLimiter::allow()
{
    if (!m_enabled)
    {
        return true;
    }
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    const double tokens = refilledAt(now).second;
    // Moved on a refusal as well, together with m_tokens, so the same elapsed time is not credited
    // twice. At 2 a second, an empty bucket asked after 0.25 s keeps 0.5 and grants 0.25 s later.
    m_lastRefillNs = now;
    if (tokens < 1)
    {
        m_tokens = tokens;
        ++m_rejected;
        return false;
    }
    m_tokens = tokens - 1;
    return true;
}

EndpointRateLimiter::Diagnostics EndpointRateLimiter::diagnostics() const
{
    std::lock_guard lock(m_mutex);
    if (!m_enabled)
    {
        return {0, 0, 0, m_rejected};
    }
    return {m_ratePerSecond, m_burst, refilledAt(m_now()).second, m_rejected};
}

} // namespace portald::http
