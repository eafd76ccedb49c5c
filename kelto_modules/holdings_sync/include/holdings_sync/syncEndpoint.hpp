// The "/stateful" route, where agents post their inventory sessions.
#pragma once

#include <memory>

#include <metrics/iManager.hpp>

#include <holdings_sync/agentSessionLimiter.hpp>
#include <holdings_sync/clusterIdentity.hpp>
#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>
#include <holdings_sync/iVdScanner.hpp>
#include <holdings_sync/requestCounters.hpp>
#include <holdings_sync/syncPipeline.hpp>
#include <holdings_sync/vdScanLane.hpp>

/// POST "/stateful": validates and admits an agent's session, then queues it on
/// the scan lane (vulnerability-detection data) or the sync pipeline, which answer.
namespace invsync::endpoints::sync
{

struct Dependencies
{
    std::weak_ptr<invsync::sync::SyncPipeline> pipeline;
    std::weak_ptr<indexer::IIndexerConnectorSync> connector;
    common::ClusterIdentity identity;
    int vdRetryAfterSeconds {10}; ///< below 1: 10
    std::weak_ptr<vd::VdScanLane> lane;
    std::weak_ptr<vd::IVdScanner> scanner;
    ::invsync::metrics::RequestCounters counters;
    std::shared_ptr<kelto::metrics::ICounter> vdRetryAfter;
    std::shared_ptr<invsync::sync::AgentSessionLimiter> limiter;
    std::shared_ptr<kelto::metrics::ICounter> agentBusy;
};

Handler makeHandler(Dependencies dependencies);

} // namespace invsync::endpoints::sync
