// The /cacerts handler of cacertsEndpoint.cpp, installed by the facade's public routes.
#pragma once
// The public GET /cacerts route with its counters, installed by the facade's public
// routes behind a rate gate.

#include <functional>
#include <memory>

#include <metrics/iManager.hpp>
#include <portald/endpoint_metrics/endpointHttpMetrics.hpp>
#include <portald/http_server/httpTypes.hpp>
#include <portald/listener_certs/caCertificateSnapshot.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace portald::endpoints::cacerts
{

struct CacertsMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> served;
    std::shared_ptr<kelto::metrics::ICounter> notFound;
    std::shared_ptr<kelto::metrics::ICounter> caMismatch;
    std::shared_ptr<kelto::metrics::ICounter> rateLimited;
};

CacertsMetrics makeCacertsMetrics(kelto::metrics::IManager& registry);

/// GET /cacerts from the snapshot function's CA state: the PEM with its
/// publication generation, 404 without a certificate, 503 when the served
/// certificate does not chain to the bundle. The clock paces the warnings.
http::RouteHandler makeHandler(std::function<http::CaCertificateSnapshot()> snapshot,
                               CacertsMetrics metrics,
                               const metrics::EndpointHttpMetrics* httpMetrics,
                               std::function<void()> afterSnapshot,
                               common::SteadyClock clock = common::steadyNowNs);

/// The gate's 429 body: {"error":"rate_limited"}.
http::HttpResponse rateLimitedResponse();

} // namespace portald::endpoints::cacerts
