#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace portald::http
{

// Token bucket in front of a node-wide endpoint; a rate of 0 disables it.
class EndpointRateLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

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

    explicit EndpointRateLimiter(Settings settings, Now now = Clock::now);

    bool allow();
    // The last refill and the tokens the bucket would hold at now; changes nothing.
    std::pair<Clock::time_point, double> refilledAt(Clock::time_point now) const;
    Diagnostics diagnostics() const;

    bool enabled() const { return m_enabled; }
    int32_t retryAfterSeconds() const { return m_retryAfterSeconds; }

private:
    const bool m_enabled;
    const double m_ratePerSecond;
    const double m_burst;
    const int32_t m_retryAfterSeconds;
    const Now m_now;
    mutable std::mutex m_mutex;
    double m_tokens;
    Clock::time_point m_lastRefill {};
    uint64_t m_rejected {0};
};

} // namespace portald::http
