// Test of the test hooks on the module's own instance over the production adapters.
#include <holdings_sync/testHooks.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "endpointSupport.hpp"
#include "fakeIndexer.hpp"
#include "fakeScanner.hpp"
#include "inventorySyncServerFacade/productionFactories.hpp"
#include "logCapture.hpp"

namespace
{

using Facade = invsync::InventorySyncServerFacade;
namespace hooks = invsync::test_hooks;

size_t linesWith(int level, const std::string& text)
{
    size_t n = 0;
    for (const auto& line : synctest::LogCapture::texts(level))
    {
        n += line.find(text) != std::string::npos;
    }
    return n;
}

// The hooks reach the module's own instance: the report rule and the resumption at the
// stage that is missing, over the production indexer adapters.
TEST(TestHooksTest, ShowTheReportRuleAndResumeAtTheMissingStage)
{
    synctest::LogCapture logs;
    fakeindexer::FakeIndexer indexer;
    const auto directory = std::filesystem::temp_directory_path() / ("test-hooks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    holdings_sync_config_t record {};
    std::strcpy(record.cluster_name, "cluster-a");
    std::strcpy(record.socket_path, (directory / "s.sock").c_str());
    record.sync_workers = 1;
    record.vd_workers = 1;

    const auto production = invsync::productionFactories();
    std::atomic<int> sessions {0};
    hooks::TEST_setIndexerSessionFactory(
        [](const nlohmann::json&, const Facade::Logger&) -> std::unique_ptr<invsync::indexer::IIndexerSession>
        { throw std::runtime_error("no usable host in 'hosts'"); });
    hooks::TEST_setVdScannerFactory([](bool) { return std::make_shared<synctest::FakeScanner>(); });
    auto& facade = Facade::instance();
    ASSERT_TRUE(facade.start({}, record, {{"hosts", {indexer.url()}}}));
    ASSERT_TRUE(synctest::waitUntil([&] { return linesWith(3, "could not start: the indexer session") == 1; }));
    for (int attempt = 2; attempt <= 60; ++attempt)
    {
        hooks::TEST_forceRetry();
    }
    EXPECT_EQ(linesWith(synctest::kDebug, "start attempt 59 failed on the indexer session"), 1U);
    EXPECT_EQ(linesWith(synctest::kWarning, "still not running after 60 attempt(s) (~60 minute(s)); currently blocked "
                                            "on the indexer session: no usable host in 'hosts'"),
              1U);

    hooks::TEST_setIndexerSessionFactory(
        [&](const nlohmann::json& config, const Facade::Logger& logger)
        {
            ++sessions;
            return production.session(config, logger);
        });
    hooks::TEST_setIndexerConnectorAsyncFactory(
        [](const nlohmann::json&, const invsync::indexer::IIndexerSession&, const Facade::Logger&)
            -> std::unique_ptr<invsync::indexer::IIndexerConnectorAsync>
        { throw std::runtime_error("unreadable certificate"); });
    hooks::TEST_forceRetry();
    EXPECT_EQ(linesWith(synctest::kDebug, "start attempt 61 failed on the async indexer connector"), 1U);
    hooks::TEST_setIndexerConnectorAsyncFactory(production.asyncConnector);
    hooks::TEST_forceRetry();
    EXPECT_EQ(sessions.load(), 1) << "the session built by attempt 61 is kept";
    EXPECT_TRUE(std::filesystem::exists(directory / "s.sock"));
    EXPECT_EQ(linesWith(synctest::kInfo, "inventory sync server started after 61 failed attempt(s)."), 1U);
    hooks::TEST_pollIndexerHealth();
    EXPECT_EQ(linesWith(synctest::kInfo, "The indexer is reachable; inventory documents can be delivered."), 1U);

    facade.stop();
    hooks::TEST_setIndexerSessionFactory(production.session);
    hooks::TEST_setVdScannerFactory(production.scanner);
    std::filesystem::remove_all(directory);
}

} // namespace
