// The rate gates of rateGate.cpp, wrapped by the facade around /enroll and /cacerts.
#pragma once
// The node-wide token-bucket gates in front of /enroll and /cacerts.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <metric_types/iMetric.hpp>
#include <portald/http_server/endpointRateLimiter.hpp>
#include <portald/http_server/httpTypes.hpp>
#include <portald/endpoint_metrics/endpointHttpMetrics.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <portald/module_config/portald_module_config.h>
#include <portald/endpoints/sourceRateParts.hpp>

namespace portald::common
{
class LogThrottle;
}

namespace portald::endpoints::ratelimit
{

/// Node-wide bucket settings of POST /enroll (default 100/s, burst 200) and
/// GET /cacerts (default 50/s, burst 100); a configured 0 disables the bucket.
http::EndpointRateLimiter::Settings buildEnrollSettings(const portald_module_config_t& record);
http::EndpointRateLimiter::Settings buildCacertsSettings(const portald_module_config_t& record);

/// A token bucket in front of an endpoint with its refusal: 429 with
/// Retry-After, counted, metered and logged at most once per 90 s.
class Gate
{
public:
    using Rejection = std::function<http::HttpResponse()>;

    /// A null or disabled limiter gives a gate that admits everything. The
    /// clock paces the refusal warnings. With source parts, a source past its
    /// part is refused before it takes from the node's bucket.
    Gate(std::shared_ptr<http::EndpointRateLimiter> limiter,
         Rejection rejection,
         std::shared_ptr<kelto::metrics::ICounter> rejected,
         const metrics::EndpointHttpMetrics* metrics,
         const char* label,
         common::SteadyClock clock = common::steadyNowNs,
         std::shared_ptr<SourceRateParts> sources = nullptr);

    bool enabled() const { return m_limiter != nullptr; }
    /// False when the gate refused and has answered the request itself. The
    /// source is the request's peer address.
    bool admit(http::IHttpResponder& responder, std::string_view source = {}) const;

private:
    void refuse(http::IHttpResponder& responder, const std::string& retryAfter) const;

    std::shared_ptr<http::EndpointRateLimiter> m_limiter;
    Rejection m_rejection;
    std::shared_ptr<kelto::metrics::ICounter> m_rejected;
    const metrics::EndpointHttpMetrics* m_metrics;
    std::string m_label;
    std::string m_retryAfter;
    std::shared_ptr<common::LogThrottle> m_throttle;
    std::shared_ptr<SourceRateParts> m_sources;
    std::string m_sourceRetryAfter;
    std::shared_ptr<common::LogThrottle> m_sourceThrottle;
};

using RouteHandler = http::RouteHandler;

/// The handler behind a gate; the handler itself when the gate is disabled.
RouteHandler wrap(RouteHandler handler,
                  std::shared_ptr<http::EndpointRateLimiter> limiter,
                  Gate::Rejection rejection,
                  std::shared_ptr<kelto::metrics::ICounter> rejected,
                  const metrics::EndpointHttpMetrics* metrics,
                  const char* label);

} // namespace portald::endpoints::ratelimit
