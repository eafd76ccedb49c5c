#include "inventorySyncServerFacade/productionFactories.hpp"

#include <stdexcept>

#include <holdings_sync/vdScannerAdapter.hpp>

namespace invsync
{

// The indexer client is not linked into this build yet: each of its stages fails with
// its reason, which the facade reports and retries like any other failure.
InventorySyncServerFacade::Factories productionFactories()
{
    using Facade = InventorySyncServerFacade;
    return Facade::Factories {
        [](const nlohmann::json&, const Facade::Logger&) -> std::unique_ptr<indexer::IIndexerSession>
        { throw std::runtime_error("this build has no indexer session client"); },
        [](const nlohmann::json&, const indexer::IIndexerSession&, const Facade::Logger&)
            -> std::unique_ptr<indexer::IIndexerConnectorSync>
        { throw std::runtime_error("this build has no sync indexer connector"); },
        [](const nlohmann::json&, const indexer::IIndexerSession&, const Facade::Logger&)
            -> std::unique_ptr<indexer::IIndexerConnectorAsync>
        { throw std::runtime_error("this build has no async indexer connector"); },
        vd::makeProductionVdScanner};
}

} // namespace invsync
