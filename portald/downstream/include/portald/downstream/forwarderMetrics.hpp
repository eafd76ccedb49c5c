// ForwarderMetrics of forwarderMetrics.cpp, for the facade and the forwarder.
#pragma once
// The forwarder's counters, made by the facade and counted by the forwarder.

#include <memory>

#include <metrics/iManager.hpp>

#include "portald/downstream/downstreamTypes.hpp"

namespace portald::downstream
{

/// The error counters follow the values 1 to 8 of DownstreamError.
struct ForwarderMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> downstream5xx;
    std::shared_ptr<kelto::metrics::ICounter> connect;
    std::shared_ptr<kelto::metrics::ICounter> connectTimeout;
    std::shared_ptr<kelto::metrics::ICounter> writeTimeout;
    std::shared_ptr<kelto::metrics::ICounter> responseTimeout;
    std::shared_ptr<kelto::metrics::ICounter> transport;
    std::shared_ptr<kelto::metrics::ICounter> protocol;
    std::shared_ptr<kelto::metrics::ICounter> responseTooLarge;
    std::shared_ptr<kelto::metrics::ICounter> connectBusy;
    std::shared_ptr<kelto::metrics::ICounter> routeMismatch;

    /// Null for none and unknown values.
    const std::shared_ptr<kelto::metrics::ICounter>* counterFor(DownstreamError error) const noexcept;
};

/// Get-or-create, so a second bundle on one registry shares the counters.
ForwarderMetrics makeForwarderMetrics(kelto::metrics::IManager& manager);

} // namespace portald::downstream
