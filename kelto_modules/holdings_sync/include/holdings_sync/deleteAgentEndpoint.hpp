// The inventory sync route that deletes a removed agent's reports and state documents.
#pragma once

#include <memory>

#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/iIndexerConnectorAsync.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>
#include <holdings_sync/requestCounters.hpp>
#include <holdings_sync/syncPipeline.hpp>

/// POST "/_internal/agents/delete": queues the deletion of the agent's report
/// documents and hands the deletion of its state documents to the pipeline,
/// which answers.
namespace invsync::endpoints::delete_agent
{

struct Dependencies
{
    std::weak_ptr<sync::SyncPipeline> pipeline;
    std::weak_ptr<indexer::IIndexerConnectorSync> connector;
    std::weak_ptr<indexer::IIndexerConnectorAsync> asyncConnector;
    ::invsync::metrics::RequestCounters counters;
};

Handler makeHandler(Dependencies dependencies);

} // namespace invsync::endpoints::delete_agent
