// The inventory sync module's entry points for tests: factories, retries, health polls.
#pragma once

#include <holdings_sync/inventorySyncServerFacade.hpp>

/// Test seams, not interface: entry points for tests, each acting on the module's own facade
/// instance. A factory set here is copied by the next start attempt.
namespace invsync::test_hooks
{

void setIndexerSessionFactoryForTests(InventorySyncServerFacade::SessionFactory factory);
void setIndexerConnectorAsyncFactoryForTests(InventorySyncServerFacade::AsyncConnectorFactory factory);
void setVdScannerFactoryForTests(InventorySyncServerFacade::ScannerFactory factory);
/// One start attempt on the caller's thread.
void forceRetryForTests();
/// One reachability probe of the async connector.
void pollIndexerHealthForTests();

} // namespace invsync::test_hooks
