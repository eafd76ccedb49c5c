// EndpointHttpMetrics of endpointHttpMetrics.cpp, for the routes and the forwarder.
#pragma once
// The per-endpoint response counters and latency the public routes record;
// the metered responder, the forwarder and the endpoints fill them.

#include <cstdint>
#include <memory>

#include <metrics/iManager.hpp>

namespace portald::metrics
{

/// The classes every counting site sorts an answer's status into.
enum class StatusClass : int
{
    Success2xx = 0,
    BadRequest400 = 1,
    Forbidden403 = 2,
    Conflict409 = 3,
    PayloadTooLarge413 = 4,
    TooManyRequests429 = 5,
    InternalError500 = 6,
    Unavailable503 = 7,
    Other = 8,
};

/// 200..299, the seven statuses with a class of their own, then everything else.
StatusClass classifyStatus(int32_t status) noexcept;

/// One counter per status class, in the order of `StatusClass`.
struct ResponseCounters
{
    std::shared_ptr<kelto::metrics::ICounter> status2xx;
    std::shared_ptr<kelto::metrics::ICounter> status400;
    std::shared_ptr<kelto::metrics::ICounter> status403;
    std::shared_ptr<kelto::metrics::ICounter> status409;
    std::shared_ptr<kelto::metrics::ICounter> status413;
    std::shared_ptr<kelto::metrics::ICounter> status429;
    std::shared_ptr<kelto::metrics::ICounter> status500;
    std::shared_ptr<kelto::metrics::ICounter> status503;
    std::shared_ptr<kelto::metrics::ICounter> other;

    /// "portald.http.<endpoint>.responses.<class>", get-or-create.
    static ResponseCounters make(kelto::metrics::IManager& manager, const char* endpoint, const char* method);

    /// Null when the bundle has no such counter.
    const std::shared_ptr<kelto::metrics::ICounter>& counterFor(StatusClass statusClass) const noexcept;
};

/// The response metrics of one endpoint; a default one counts nothing.
struct EndpointHttpMetrics
{
    ResponseCounters responses;
    /// Microseconds; empty when the endpoint is not timed.
    std::shared_ptr<kelto::metrics::IHistogram> latency;

    /// Adds 1 to the status's class; skipped when that counter is absent.
    void countStatus(int32_t status) const;
};

/// Throws what the registry throws for a name held by another metric type.
EndpointHttpMetrics
makeEndpointHttpMetrics(kelto::metrics::IManager& manager, const char* endpoint, bool latency, const char* method);

} // namespace portald::metrics
