// ControlMetrics, shared by the control handler, its clients and the control endpoint.
#pragma once
// The control plane's metrics bundle, made by the facade and counted by the handler,
// the database and task clients and the control endpoint.

#include <memory>

#include <metrics/iManager.hpp>
#include <metric_types/iMetric.hpp>

namespace portald::control
{

/// The control plane's metrics; copies share the registry's metrics, and a null one is skipped.
struct ControlMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> startup;
    std::shared_ptr<kelto::metrics::ICounter> notify;
    std::shared_ptr<kelto::metrics::ICounter> shutdown;
    std::shared_ptr<kelto::metrics::ICounter> kdbError;
    std::shared_ptr<kelto::metrics::ICounter> taskFetch;
    std::shared_ptr<kelto::metrics::ICounter> taskFetchError;
    std::shared_ptr<kelto::metrics::ICounter> rejected;
    std::shared_ptr<kelto::metrics::IHistogram> kdbLatency;
};

ControlMetrics makeControlMetrics(kelto::metrics::IManager& manager);

/// Adds 1 when the counter exists.
inline void countOne(const std::shared_ptr<kelto::metrics::ICounter>& counter)
{
    if (counter)
    {
        counter->add(1);
    }
}

} // namespace portald::control
