// Creates an endpoint's counters under its metric names and sorts statuses into them.
#include "portald/endpoint_metrics/endpointHttpMetrics.hpp"

#include <string>

namespace portald::metrics
{

// Sorts HTTP statuses into a fixed set of classes and keeps one counter per class for an endpoint,
// with an optional latency histogram. makeEndpointHttpMetrics registers the metrics up front;
// afterwards countStatus goes from status to class to counter without building names or asking the
// manager again. A new class has to be added in classifyStatus, make and counterFor together.
StatusClass classifyStatus(int32_t status) noexcept
{
    if (status >= 200 && status <= 299)
    {
        return StatusClass::Success2xx;
    }
    switch (status)
    {
        case 400: return StatusClass::BadRequest400;
        case 403: return StatusClass::Forbidden403;
        case 409: return StatusClass::Conflict409;
        case 413: return StatusClass::PayloadTooLarge413;
        case 429: return StatusClass::TooManyRequests429;
        case 500: return StatusClass::InternalError500;
        case 503: return StatusClass::Unavailable503;
        default: return StatusClass::Other;
    }
}

ResponseCounters ResponseCounters::make(kelto::metrics::IManager& manager, const char* endpoint, const char* method)
{
    // For the endpoint "stateless" and the suffix "2xx" the name becomes
    // portald.http.stateless.responses.2xx. Repeating the call with the same endpoint gets the
    // existing counters back.
    const std::string prefix = std::string("portald.http.") + endpoint + ".responses.";
    const std::string description = std::string(method) + " /" + endpoint + " responses sent with this status";
    const auto counter = [&](const char* suffix) { return manager.getOrCreateCounter(prefix + suffix, description, "count"); };
    ResponseCounters counters;
    counters.status2xx = counter("2xx");
    counters.status400 = counter("400");
    counters.status403 = counter("403");
    counters.status409 = counter("409");
    counters.status413 = counter("413");
    counters.status429 = counter("429");
    counters.status500 = counter("500");
    counters.status503 = counter("503");
    counters.other = counter("other");
    return counters;
}

// Returns a reference into this bundle, so no shared pointer is copied per answer, but the result
// must not outlive the bundle.
const std::shared_ptr<kelto::metrics::ICounter>& ResponseCounters::counterFor(StatusClass statusClass) const noexcept
{
    switch (statusClass)
    {
        case StatusClass::Success2xx: return status2xx;
        case StatusClass::BadRequest400: return status400;
        case StatusClass::Forbidden403: return status403;
        case StatusClass::Conflict409: return status409;
        case StatusClass::PayloadTooLarge413: return status413;
        case StatusClass::TooManyRequests429: return status429;
        case StatusClass::InternalError500: return status500;
        case StatusClass::Unavailable503: return status503;
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        case StatusClass::Other: break;
    }
    return other;
}

void EndpointHttpMetrics::countStatus(int32_t status) const
{
    // In a default-constructed bundle the pointers are null, and counting then does nothing.
    if (const auto& counter = responses.counterFor(classifyStatus(status)))
    {
        counter->add(1);
    }
}

EndpointHttpMetrics
makeEndpointHttpMetrics(kelto::metrics::IManager& manager, const char* endpoint, bool latency, const char* method)
{
    EndpointHttpMetrics metrics;
    // The counters come first, so an exception from the histogram call leaves them registered in
    // the manager.
    metrics.responses = ResponseCounters::make(manager, endpoint, method);
    // Without timing the pointer stays null and no histogram is registered, which callers test
    // before observing.
    if (latency)
    {
        metrics.latency = manager.getOrCreateHistogram(std::string("portald.http.") + endpoint + ".latency",
                                                       std::string(method) + " /" + endpoint
                                                           + " end-to-end time, request receipt to response delivery",
                                                       "microseconds");
    }
    return metrics;
}

} // namespace portald::metrics
