// The inventory sync module's entry points for tests: factories, retries, health polls.
#pragma once

#include <holdings_sync/inventorySyncServerFacade.hpp>

/// Test seams, not interface: entry points for tests, each acting on the module's own facade
/// instance. A factory set here is copied by the next start attempt.
namespace invsync::test_hooks
{

void TEST_setIndexerSessionFactory(InventorySyncServerFacade::SessionFactory factory);
void TEST_setIndexerConnectorAsyncFactory(InventorySyncServerFacade::AsyncConnectorFactory factory);
void TEST_setVdScannerFactory(InventorySyncServerFacade::ScannerFactory factory);
/// One start attempt on the caller's thread.
void TEST_forceRetry();
/// One reachability probe of the async connector.
void TEST_pollIndexerHealth();

} // namespace invsync::test_hooks
