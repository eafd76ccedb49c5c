// InventorySyncServer's start and stop, handed to the facade instance.
#include "inventorySyncServer/inventorySyncServer.hpp"

#include <utility>

#include <holdings_sync/inventorySyncServerFacade.hpp>

bool InventorySyncServer::start(const Log::LogFunction& logFunction,
                                const holdings_sync_config_t& config,
                                nlohmann::json indexer) const
{
    return invsync::InventorySyncServerFacade::instance().start(logFunction, config, std::move(indexer));
}

void InventorySyncServer::stop() const
{
    invsync::InventorySyncServerFacade::instance().stop();
}
