// DeferredForwarder of deferredForwarder.cpp, used by the forwarding endpoints.
#pragma once
// The forwarder the /stateless, /stateful, /stats and /config endpoints hand their
// authenticated requests to.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "portald/decoding/authenticatedRequest.hpp"
#include "portald/downstream/deferredWorkLimiter.hpp"
#include "portald/downstream/forwarderMetrics.hpp"
#include "portald/downstream/iDownstreamClient.hpp"
#include "portald/http_server/httpTypes.hpp"
#include "portald/endpoint_metrics/endpointHttpMetrics.hpp"
#include "kelto_clock/steadyClock.hpp"

namespace portald::downstream
{

/// Where and how one request goes; built per request by its endpoint.
struct DownstreamTarget
{
    std::string socketPath;
    http::Method method {http::Method::POST};
    std::string path;
    std::string contentType;
    HeaderPairs headers;
    /// Static text for log lines.
    const char* serviceName {"downstream service"};
    /// 0: the client's default.
    int32_t responseTimeoutMs {0};
    /// May be null.
    const metrics::EndpointHttpMetrics* metrics {nullptr};
};

/// Turns the outcome of an exchange into the agent's answer.
using PostProcessor = std::function<http::HttpResponse(DownstreamError, const DownstreamResponse&)>;

/// Forwards a request without holding the worker that received it: a slot,
/// the exchange on the client, then the post-processor and the answer on a
/// small pool. Without a free slot the answer is 503 at once.
class DeferredForwarder
{
public:
    /// poolThreads 0 means 1. The clock paces the throttled warnings.
    DeferredForwarder(std::shared_ptr<IDownstreamClient> client,
                      std::shared_ptr<DeferredWorkLimiter> limiter,
                      std::size_t poolThreads,
                      ForwarderMetrics metrics,
                      common::SteadyClock clock = common::steadyNowNs);
    /// Runs the jobs already queued, so their answers are sent, then joins the pool.
    ~DeferredForwarder();
    DeferredForwarder(const DeferredForwarder&) = delete;
    DeferredForwarder& operator=(const DeferredForwarder&) = delete;

    /// Returns quickly; the answer always goes through `responder` (unless the
    /// client is stopped with the exchange in flight).
    void forward(std::shared_ptr<const auth::AuthenticatedRequest> request,
                 std::shared_ptr<http::IHttpResponder> responder,
                 DownstreamTarget target,
                 PostProcessor postProcess);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::downstream
