// The authenticated routes whose work another daemon does: events to the engine,
// inventory to the holdings-sync module.
#include <portald/endpoints/forwardingEndpoints.hpp>

#include "../portaldModuleFacade.hpp"
#include "routeContext.hpp"

namespace portald
{
namespace
{
constexpr const char* kDownstreamKnobs = "downstream_connect_timeout'/'downstream_write_timeout'/'downstream_response_timeout";

// Adds up the longest a forwarded request may take. A positive response timeout of the target
// replaces the general one; zero or less falls back to it. With 1000 ms to connect, 2000 ms to
// write and 5000 ms to respond, a target of 0 gives 8000 ms and a target of 30000 gives 33000 ms.
long long downstreamBudget(const downstream::DownstreamConfig& config, const downstream::DownstreamTarget& target)
{
    const long long response = target.responseTimeoutMs > 0 ? target.responseTimeoutMs : config.responseTimeoutMs;
    return static_cast<long long>(config.connectTimeoutMs) + config.writeTimeoutMs + response;
}
} // namespace

// Only /stateless goes to the engine's socket; the other three routes share the inventory socket.
// The budget checks run once, while the routes are installed, and add nothing to the cost of a
// request.
void PortaldModuleFacade::installForwardingRoutes(RouteContext& context)
{
    auto& server = context.server;
    const auto& downstreamConfig = context.downstreamConfig;
    const long long requestMs = context.requestMs;
    const std::string engineSocket = downstreamConfig.engineSocketPath;
    const std::string inventorySocket = downstreamConfig.inventorySyncSocketPath;

    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/stateless",
                                     endpoints::stateless::makeHandler(*m_forwarder, engineSocket, &m_statelessMetrics),
                                     http::ResponseMode::Buffered);
    // The target is built here just for the calculation: downstreamBudget reads nothing of it but
    // the response timeout, and no request is sent.
    warnIfBudgetExceedsRequestTimeout("/stateless", kDownstreamKnobs,
                                      downstreamBudget(downstreamConfig, endpoints::stateless::target(engineSocket)),
                                      requestMs);
    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/stats",
                                     endpoints::stats::makeHandler(*m_forwarder, inventorySocket, &m_statsMetrics),
                                     http::ResponseMode::Buffered);
    m_gateway->addAuthenticatedRoute(server, http::Method::POST, "/config",
                                     endpoints::config::makeHandler(*m_forwarder, inventorySocket, &m_configMetrics),
                                     http::ResponseMode::Buffered);
    warnIfBudgetExceedsRequestTimeout(
        "/stats", kDownstreamKnobs,
        downstreamBudget(downstreamConfig, endpoints::stats::target(inventorySocket, "0")), requestMs);
    warnIfBudgetExceedsRequestTimeout(
        "/config", kDownstreamKnobs,
        downstreamBudget(downstreamConfig, endpoints::config::target(inventorySocket, "0")), requestMs);
    // Unlike the other three, this route has a response timeout and a retry delay of its own and
    // passes a decoder for the request body.
    m_gateway->addAuthenticatedRoute(
        server, http::Method::POST, "/stateful",
        endpoints::stateful::makeHandler(*m_forwarder, inventorySocket, downstreamConfig.statefulResponseTimeoutMs,
                                         downstreamConfig.statefulRetryAfterSeconds, &m_statefulMetrics),
        http::ResponseMode::Buffered, context.statefulDecoder);
    // Uses the same statefulResponseTimeoutMs that the handler was given, so the two must be
    // changed together or the warning would be about a limit that is not in force.
    warnIfBudgetExceedsRequestTimeout(
        "/stateful", kDownstreamKnobs,
        downstreamBudget(downstreamConfig,
                         endpoints::stateful::target(inventorySocket, "0", downstreamConfig.statefulResponseTimeoutMs)),
        requestMs);
}

} // namespace portald
