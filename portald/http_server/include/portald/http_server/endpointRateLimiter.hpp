// EndpointRateLimiter of endpointRateLimiter.cpp, used by the endpoints' rate gates.
#pragma once
// A rate limit for endpoints that serve the whole node (enrollment, CA bundle),
// held by the rate gates of the public routes.

#include <cstdint>
#include <mutex>
#include <utility>

#include <kelto_clock/steadyClock.hpp>

namespace portald::http
{

// Token bucket in front of a node-wide endpoint; a rate of 0 disables it.
class EndpointRateLimiter
{
public:
    struct Settings
    {
        double ratePerSecond {0};
        double burst {0};
    };

    struct Diagnostics
    {
        double ratePerSecond {0};
        double burst {0};
        double tokens {0};
        uint64_t rejected {0};
    };

    explicit EndpointRateLimiter(Settings settings, common::SteadyClock now = common::steadyNowNs);

    bool allow();
    // The last refill and the tokens the bucket would hold at now; changes nothing.
    std::pair<std::int64_t, double> refilledAt(std::int64_t nowNs) const;
    Diagnostics diagnostics() const;

    bool enabled() const { return m_enabled; }
    int32_t retryAfterSeconds() const { return m_retryAfterSeconds; }

private:
    const bool m_enabled;
    const double m_ratePerSecond;
    const double m_burst;
    const int32_t m_retryAfterSeconds;
    const common::SteadyClock m_now;
    mutable std::mutex m_mutex;
    double m_tokens;
    std::int64_t m_lastRefillNs {0}; // 0: never
    uint64_t m_rejected {0};
};

} // namespace portald::http
