// The inventory sync routes of agents' configuration and statistics reports.
#pragma once

#include <memory>

#include <holdings_sync/clusterIdentity.hpp>
#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/iIndexerConnectorAsync.hpp>

/// POST "/config" and "/stats": one agent report becomes that agent's document in
/// "kelto-agent-config" or "kelto-agent-stats", queued on the async connector.
namespace invsync::endpoints::config
{
Handler makeHandler(std::weak_ptr<indexer::IIndexerConnectorAsync> connector, common::ClusterIdentity identity);
} // namespace invsync::endpoints::config

namespace invsync::endpoints::stats
{
Handler makeHandler(std::weak_ptr<indexer::IIndexerConnectorAsync> connector, common::ClusterIdentity identity);
} // namespace invsync::endpoints::stats
