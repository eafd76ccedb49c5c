// Tests that the raw events switch decides what reaches a fake indexer through the real gateway.
#include <gtest/gtest.h>

#include <base/logging/control.hpp>
#include <kiconnector/indexerConnectorAsyncAdapter.hpp>
#include <kiconnector/kindexerConnector.hpp>
#include <rawevtindexer/rawEventIndexer.hpp>
#include <search_bridge/indexerConnectorAsync.hpp>

#include "fakeIndexer.hpp"

// Sends three events through a real gateway and connector to a fake indexer, with the switch off,
// on and off again, and expects only the middle one to be stored. The gateway takes over the
// connector, while the switch only refers to the gateway, so the test's own pointer keeps it
// alive.
TEST(RawEventForwardingTest, TheSwitchDecidesWhatReachesTheIndexer)
{
    logging::initStandaloneIfNeeded(logging::Level::Error);
    fakeindexer::FakeIndexer fake;
    const auto config =
        nlohmann::json {{"hosts", {fake.url()}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}}.dump();
    auto library = std::make_unique<IndexerConnectorAsync>(nlohmann::json::parse(config),
                                                           search_bridge::Logger {"test", nullptr});
    const auto gateway = std::make_shared<kiconnector::KIndexerConnector>(
        std::make_unique<kiconnector::IndexerConnectorAsyncAdapter>(std::move(library)), 10);
    raweventindexer::RawEventIndexer indexer(gateway, "kelto-events-raw-v5");

    indexer.index(std::string(R"({"event":"off"})"));
    indexer.applyIndexRawEventsSetting(json::Json("true"));
    indexer.index(std::string(R"({"event":"on"})"));
    // Delivery is asynchronous, so the test waits for the document before it turns the switch off.
    ASSERT_TRUE(fakeindexer::eventually([&] { return fake.documents("kelto-events-raw-v5").size() == 1; }));
    indexer.applyIndexRawEventsSetting(json::Json("false"));
    indexer.index(std::string(R"({"event":"off again"})"));
    gateway->shutdown();

    const auto documents = fake.documents("kelto-events-raw-v5");
    // Counted again after the shutdown: neither event sent while off may have been stored.
    ASSERT_EQ(documents.size(), 1U);
    EXPECT_EQ(documents[0].source, nlohmann::json({{"event", "on"}}));
}
