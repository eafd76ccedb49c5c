// The inventory sync route that queues an on-demand vulnerability scan of one agent.
#pragma once

#include <memory>

#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/requestCounters.hpp>
#include <holdings_sync/vdScanLane.hpp>

/// POST "/_internal/vd/scan": queues an on-demand scan of one agent on the scan lane, which answers.
namespace invsync::endpoints::vd_scan
{

struct Dependencies
{
    std::weak_ptr<vd::VdScanLane> lane;
    ::invsync::metrics::RequestCounters counters;
};

Handler makeHandler(Dependencies dependencies);

} // namespace invsync::endpoints::vd_scan
