// Brings the shared metric types into the engine's metrics namespace.
#pragma once
#include <metric_types/iMetric.hpp>

// The engine names the shared metric types under its own namespace.
namespace fastmetrics
{
using kelto::metrics::ICounter;
using kelto::metrics::IGaugeInt;
using kelto::metrics::IMetric;
using kelto::metrics::MetricType;
} // namespace fastmetrics
