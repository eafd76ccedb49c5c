// The factories of the production indexer session, connectors and scanner.
#include "inventorySyncServerFacade/productionFactories.hpp"

#include <search_bridge/indexerConnectorSync.hpp>

#include <holdings_sync/indexerConnectorAsyncAdapter.hpp>
#include <holdings_sync/indexerConnectorSyncAdapter.hpp>
#include <holdings_sync/indexerSessionAdapter.hpp>
#include <holdings_sync/vdScannerAdapter.hpp>

namespace invsync
{

// The connectors accept only the production session: a session of another type is a
// std::bad_cast, which fails the stage like any other factory error.
InventorySyncServerFacade::Factories productionFactories()
{
    using Facade = InventorySyncServerFacade;
    return Facade::Factories {
        [](const nlohmann::json& config, const Facade::Logger& logger) -> std::unique_ptr<indexer::IIndexerSession>
        { return std::make_unique<indexer::IndexerSessionAdapter>(config, logger); },
        [](const nlohmann::json& config, const indexer::IIndexerSession& session, const Facade::Logger& logger)
            -> std::unique_ptr<indexer::IIndexerConnectorSync>
        {
            const auto& adapter = dynamic_cast<const indexer::IndexerSessionAdapter&>(session);
            return std::make_unique<indexer::TIndexerConnectorSyncAdapter<IndexerConnectorSync>>(
                config, adapter.session(), logger);
        },
        [](const nlohmann::json& config, const indexer::IIndexerSession& session, const Facade::Logger& logger)
            -> std::unique_ptr<indexer::IIndexerConnectorAsync>
        {
            const auto& adapter = dynamic_cast<const indexer::IndexerSessionAdapter&>(session);
            return std::make_unique<indexer::IndexerConnectorAsyncAdapter>(config, adapter.session(), logger);
        },
        vd::makeProductionVdScanner};
}

} // namespace invsync
