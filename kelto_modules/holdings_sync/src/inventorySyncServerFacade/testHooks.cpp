// The test hooks, each acting on the module's own facade instance.
#include <holdings_sync/testHooks.hpp>

namespace invsync::test_hooks
{

void setIndexerSessionFactoryForTests(InventorySyncServerFacade::SessionFactory factory)
{
    InventorySyncServerFacade::instance().updateFactories([&](auto& factories) { factories.session = std::move(factory); });
}

void setIndexerConnectorAsyncFactoryForTests(InventorySyncServerFacade::AsyncConnectorFactory factory)
{
    InventorySyncServerFacade::instance().updateFactories([&](auto& factories)
                                                          { factories.asyncConnector = std::move(factory); });
}

void setVdScannerFactoryForTests(InventorySyncServerFacade::ScannerFactory factory)
{
    InventorySyncServerFacade::instance().updateFactories([&](auto& factories) { factories.scanner = std::move(factory); });
}

void forceRetryForTests()
{
    InventorySyncServerFacade::instance().tryStartHttpServer();
}

void pollIndexerHealthForTests()
{
    InventorySyncServerFacade::instance().logIndexerHealthTransition();
}

} // namespace invsync::test_hooks
