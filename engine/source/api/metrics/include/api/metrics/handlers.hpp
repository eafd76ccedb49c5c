// The metrics HTTP handlers (enable, get, list, dump) for the engine's API server.
#pragma once
#include <memory>
#include <string>

#include <httpsrv/handler.hpp>

namespace fastmetrics
{
class IManager;
} // namespace fastmetrics

namespace api::metrics::handlers
{
// Every handler keeps the registry only for the length of one request.

// POST "/metrics/enable": switches one metric on or off.
httpsrv::Handler enableMetric(const std::shared_ptr<fastmetrics::IManager>& metrics);
// POST "/metrics/get": kind, flag and value of one metric.
httpsrv::Handler getMetric(const std::shared_ptr<fastmetrics::IManager>& metrics);
// POST "/metrics/list": every name, or the names within one space.
httpsrv::Handler listMetrics(const std::shared_ptr<fastmetrics::IManager>& metrics);
// POST "/metrics/dump": every metric, grouped into global ones and spaces;
// `engineName` and `startTime` are echoed as `name` and `uptime`.
httpsrv::Handler dumpMetrics(const std::shared_ptr<fastmetrics::IManager>& metrics,
                             const std::string& engineName,
                             const std::string& startTime);
} // namespace api::metrics::handlers
