// The inventory sync module's entry points for tests: factories, retries, health polls.
#pragma once

#include <holdings_sync/inventorySyncServerFacade.hpp>

/// Entry points for tests, each acting on the module's own facade instance. A factory set
/// here is copied by the next start attempt.
namespace invsync::test_hooks
{

// Interface function: nothing in the product calls it yet.
void setIndexerSessionFactoryForTests(InventorySyncServerFacade::SessionFactory factory);
// Interface function: nothing in the product calls it yet.
void setIndexerConnectorSyncFactoryForTests(InventorySyncServerFacade::SyncConnectorFactory factory);
// Interface function: nothing in the product calls it yet.
void setIndexerConnectorAsyncFactoryForTests(InventorySyncServerFacade::AsyncConnectorFactory factory);
// Interface function: nothing in the product calls it yet.
void setVdScannerFactoryForTests(InventorySyncServerFacade::ScannerFactory factory);
/// One start attempt on the caller's thread.
// Interface function: nothing in the product calls it yet.
void forceRetryForTests();
/// One reachability probe of the async connector.
// Interface function: nothing in the product calls it yet.
void pollIndexerHealthForTests();

} // namespace invsync::test_hooks
