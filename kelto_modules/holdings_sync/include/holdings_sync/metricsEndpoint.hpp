// The inventory sync route that dumps the module's metrics.
#pragma once

#include <memory>

#include <metrics/iManager.hpp>

#include <holdings_sync/endpointConventions.hpp>

/// GET "/metrics": the module's whole metrics registry as one compact JSON dump.
namespace invsync::endpoints::metrics
{
Handler makeHandler(std::weak_ptr<kelto::metrics::IManager> manager);
} // namespace invsync::endpoints::metrics
