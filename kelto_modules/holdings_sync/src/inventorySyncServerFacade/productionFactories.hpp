// productionFactories, the ones the module's own facade instance starts with.
#pragma once

#include <holdings_sync/inventorySyncServerFacade.hpp>

namespace invsync
{

/// The factories the module instance starts with.
InventorySyncServerFacade::Factories productionFactories();

} // namespace invsync
