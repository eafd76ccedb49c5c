// The forwarding handlers of forwardingEndpoints.cpp, installed by the facade.
#pragma once
// The routes whose work is done by another service: event batches to the
// engine, synchronisation sessions, statistics and configuration reports to
// the inventory-sync module. The forwarder must outlive the handlers.

#include <string>

#include <portald/downstream/deferredForwarder.hpp>
#include <portald/endpoints/authGateway.hpp>
#include <portald/endpoint_metrics/endpointHttpMetrics.hpp>

namespace portald::endpoints
{
namespace config
{
downstream::DownstreamTarget target(const std::string& socketPath, const std::string& agentId);
AuthenticatedHandler
makeHandler(downstream::DeferredForwarder& forwarder, std::string socketPath, const metrics::EndpointHttpMetrics* metrics);
http::HttpResponse postProcess(downstream::DownstreamError error, const downstream::DownstreamResponse& response);
} // namespace config

namespace stats
{
downstream::DownstreamTarget target(const std::string& socketPath, const std::string& agentId);
AuthenticatedHandler
makeHandler(downstream::DeferredForwarder& forwarder, std::string socketPath, const metrics::EndpointHttpMetrics* metrics);
http::HttpResponse postProcess(downstream::DownstreamError error, const downstream::DownstreamResponse& response);
} // namespace stats

namespace stateful
{
downstream::DownstreamTarget target(const std::string& socketPath, const std::string& agentId, int responseTimeoutMs);
AuthenticatedHandler makeHandler(downstream::DeferredForwarder& forwarder,
                                 std::string socketPath,
                                 int responseTimeoutMs,
                                 int retryAfterSeconds,
                                 const metrics::EndpointHttpMetrics* metrics);
http::HttpResponse
postProcess(downstream::DownstreamError error, const downstream::DownstreamResponse& response, int retryAfterSeconds);
} // namespace stateful

namespace stateless
{
downstream::DownstreamTarget target(const std::string& socketPath);
AuthenticatedHandler
makeHandler(downstream::DeferredForwarder& forwarder, std::string socketPath, const metrics::EndpointHttpMetrics* metrics);
http::HttpResponse postProcess(downstream::DownstreamError error, const downstream::DownstreamResponse& response);
} // namespace stateless
} // namespace portald::endpoints
