#ifndef HOLDINGS_SYNC_METRICS_ENDPOINT_HPP
#define HOLDINGS_SYNC_METRICS_ENDPOINT_HPP

#include <memory>

#include <metrics/iManager.hpp>

#include <holdings_sync/endpointConventions.hpp>

/// GET "/metrics": the module's whole metrics registry as one compact JSON dump.
namespace invsync::endpoints::metrics
{
Handler makeHandler(std::weak_ptr<kelto::metrics::IManager> manager);
} // namespace invsync::endpoints::metrics

#endif // HOLDINGS_SYNC_METRICS_ENDPOINT_HPP
