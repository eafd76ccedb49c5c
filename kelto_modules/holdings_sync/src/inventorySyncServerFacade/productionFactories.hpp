#ifndef HOLDINGS_SYNC_PRODUCTION_FACTORIES_HPP
#define HOLDINGS_SYNC_PRODUCTION_FACTORIES_HPP

#include <holdings_sync/inventorySyncServerFacade.hpp>

namespace invsync
{

/// The factories the module instance starts with.
InventorySyncServerFacade::Factories productionFactories();

} // namespace invsync

#endif // HOLDINGS_SYNC_PRODUCTION_FACTORIES_HPP
