// The test hooks, each acting on the module's own facade instance.
#include <holdings_sync/testHooks.hpp>

namespace invsync::test_hooks
{

void TEST_setIndexerSessionFactory(InventorySyncServerFacade::SessionFactory factory)
{
    InventorySyncServerFacade::instance().TEST_updateFactories([&](auto& factories) { factories.session = std::move(factory); });
}

void TEST_setIndexerConnectorAsyncFactory(InventorySyncServerFacade::AsyncConnectorFactory factory)
{
    InventorySyncServerFacade::instance().TEST_updateFactories([&](auto& factories)
                                                          { factories.asyncConnector = std::move(factory); });
}

void TEST_setVdScannerFactory(InventorySyncServerFacade::ScannerFactory factory)
{
    InventorySyncServerFacade::instance().TEST_updateFactories([&](auto& factories) { factories.scanner = std::move(factory); });
}

void TEST_forceRetry()
{
    InventorySyncServerFacade::instance().tryStartHttpServer();
}

void TEST_pollIndexerHealth()
{
    InventorySyncServerFacade::instance().logIndexerHealthTransition();
}

} // namespace invsync::test_hooks
