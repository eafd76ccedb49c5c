// The forwarder's counters in the module's metrics, one per downstream error plus
// 5xx answers and route mismatches.
#include "portald/downstream/forwarderMetrics.hpp"

namespace portald::downstream
{

// Links failures to counters and builds the bundle that holds them. counterFor returns the address
// of a member, so the result is valid only as long as this bundle; connect_busy, for example,
// gives &connectBusy. The forwarder passes it straight to a helper that skips null. Counters for
// 5xx answers and route mismatches are not reachable this way, because those exchanges end with
// DownstreamError::none.
const std::shared_ptr<kelto::metrics::ICounter>* ForwarderMetrics::counterFor(DownstreamError error) const noexcept
{
    switch (error)
    {
        case DownstreamError::connect_failed: return &connect;
        case DownstreamError::connect_timeout: return &connectTimeout;
        case DownstreamError::write_timeout: return &writeTimeout;
        case DownstreamError::response_timeout: return &responseTimeout;
        case DownstreamError::transport_error: return &transport;
        case DownstreamError::protocol_error: return &protocol;
        case DownstreamError::response_too_large: return &responseTooLarge;
        case DownstreamError::connect_busy: return &connectBusy;
        case DownstreamError::none: break;
    }
    return nullptr;
}

ForwarderMetrics makeForwarderMetrics(kelto::metrics::IManager& manager)
{
    const auto counter = [&](const char* name, const char* description)
    { return manager.getOrCreateCounter(name, description, "count"); };
    // Starts with ten null pointers. A counter not assigned below would stay null, and the
    // forwarder would skip it without a word.
    ForwarderMetrics m;
    m.downstream5xx =
        counter("portald.forwarder.downstream_5xx", "Downstream answered a 5xx (relayed to the agent as 503)");
    m.connect = counter("portald.forwarder.error.connect",
                        "Could not connect to the downstream socket (nothing listening)");
    m.connectTimeout =
        counter("portald.forwarder.error.connect_timeout", "'portald.downstream_connect_timeout' elapsed");
    m.writeTimeout = counter("portald.forwarder.error.write_timeout",
                             "'portald.downstream_write_timeout' elapsed (peer not reading)");
    m.responseTimeout = counter("portald.forwarder.error.response_timeout",
                                "'portald.downstream_response_timeout' (or "
                                "'portald.downstream_stateful_response_timeout' for /stateful) elapsed");
    m.transport =
        counter("portald.forwarder.error.transport", "Downstream socket read/write error or unexpected close");
    m.protocol = counter("portald.forwarder.error.protocol", "The downstream response was not valid HTTP");
    m.responseTooLarge = counter("portald.forwarder.error.response_too_large",
                                 "Downstream response body over 'portald.downstream_max_response_body_size'");
    // Also raised when sendAsync throws and the request never left, not only when the client
    // reports a full backlog.
    m.connectBusy = counter("portald.forwarder.error.connect_busy",
                            "The downstream socket's listen backlog stayed full (service busy; the agent is told to "
                            "retry)");
    // A 404 or 405 raises this counter alone; downstream_5xx starts at status 500.
    m.routeMismatch = counter("portald.forwarder.route_mismatch",
                              "Downstream answered 404/405: mismatched route contract (versions/configuration)");
    return m;
}

} // namespace portald::downstream
