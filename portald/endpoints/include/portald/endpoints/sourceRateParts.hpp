// SourceRateParts of sourceRateParts.cpp, used by the rate gates.
#pragma once
// Each source's part of a node-wide rate gate, so that one host cannot spend
// the whole node's rate.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <portald/http_server/endpointRateLimiter.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace portald::endpoints::ratelimit
{

/// A bucket per source with 1/divisor of the node's rate and burst (a burst of
/// at least one request). A source is kept only while its bucket is below full,
/// since a full one is the same as none.
class SourceRateParts
{
public:
    SourceRateParts(http::EndpointRateLimiter::Settings node,
                    unsigned divisor,
                    common::SteadyClock clock = common::steadyNowNs);

    /// False with a node setting that disables the gate.
    bool enabled() const { return m_part.ratePerSecond > 0; }
    /// Takes one request of the part of the address's source (http::sourceKey);
    /// false when the part is spent.
    bool allow(std::string_view source);
    /// Seconds until the part has a request again.
    std::int32_t retryAfterSeconds() const { return m_retryAfterSeconds; }
    /// Sources that hold a bucket now.
    std::size_t sources() const;
    unsigned divisor() const { return m_divisor; }

private:
    void sweepLocked(std::int64_t nowNs);

    const unsigned m_divisor;
    const http::EndpointRateLimiter::Settings m_part;
    const std::int32_t m_retryAfterSeconds;
    const common::SteadyClock m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::unique_ptr<http::EndpointRateLimiter>> m_buckets;
    std::int64_t m_lastSweepNs {0};
};

} // namespace portald::endpoints::ratelimit
