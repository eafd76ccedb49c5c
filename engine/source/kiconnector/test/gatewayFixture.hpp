// The fixture of the gateway tests: a gateway over the real library talking to a fake
// indexer, with checks that points in time were released.
#pragma once
#include <memory>

#include <gtest/gtest.h>

#include <kiconnector/kindexerConnector.hpp>

#include "fakeIndexer.hpp"

namespace kitest
{
inline std::string gatewayConfig(const std::string& url)
{
    return nlohmann::json {{"hosts", {url}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}}.dump();
}

// A gateway over the real layer, talking to a fake indexer.
class GatewayTest : public ::testing::Test
{
protected:
    void useMaxHits(std::size_t maxHits)
    {
        gateway = std::make_unique<kiconnector::KIndexerConnector>(gatewayConfig(fake.url()), maxHits);
    }

    // No point in time left open and each one created was deleted.
    void expectPitsReleased()
    {
        EXPECT_EQ(fake.openPits(), 0U);
        EXPECT_EQ(fake.calls(fakeindexer::Route::PitDelete), fake.pitsCreated());
    }

    void addConsumer(const std::string& name, nlohmann::json state)
    {
        fake.addDocument(".kelto-cti-consumers", name, std::move(state));
    }

    fakeindexer::FakeIndexer fake;
    std::unique_ptr<kiconnector::KIndexerConnector> gateway {
        std::make_unique<kiconnector::KIndexerConnector>(gatewayConfig(fake.url()), 100)};
};
} // namespace kitest
