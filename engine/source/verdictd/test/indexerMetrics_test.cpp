// Tests of the indexer gateway's metrics over a fake connector: values, zero once
// released, and usage without a queue limit.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fastmetrics/manager.hpp>
#include <kiconnector/iindexerConnectorAsync.hpp>
#include <kiconnector/kindexerConnector.hpp>

#include "indexerMetrics.hpp"

namespace
{
// Sends fixed numbers from a mocked connector through a real gateway and reads them back as
// metrics by name. GatewayMetrics does the wiring in order: it scripts the mock, gives it to the
// gateway, then registers the metrics on that gateway. The tests check the values, the percentage
// worked out from the queue limit, and what is left once the gateway is gone.
class FakeConnector : public kiconnector::IIndexerConnectorAsync
{
public:
    MOCK_METHOD(bool, tryIndexDataStream, (std::string_view, std::string_view, std::string_view), (override));
    MOCK_METHOD(uint64_t, getQueueSize, (), (const, override));
    MOCK_METHOD(uint64_t, getDroppedEvents, (), (const, override));
    MOCK_METHOD(uint64_t, getRequeuedEvents, (), (const, override));
    MOCK_METHOD(uint64_t, getDeduplicatedEvents, (), (const, override));
    MOCK_METHOD(PointInTime,
                createPointInTime,
                (const std::vector<std::string>&, std::string_view, bool),
                (override));
    MOCK_METHOD(void, deletePointInTime, (const PointInTime&), (override));
    MOCK_METHOD(nlohmann::json,
                search,
                (const PointInTime&,
                 std::size_t,
                 const nlohmann::json&,
                 const nlohmann::json&,
                 const std::optional<nlohmann::json>&,
                 const std::optional<nlohmann::json>&),
                (override));
    MOCK_METHOD(nlohmann::json,
                search,
                (std::string_view, std::size_t, const nlohmann::json&, const std::optional<nlohmann::json>&),
                (override));
};

// Holds the gateway and the metrics side by side, so that a test can release the first and go on
// reading the second.
struct GatewayMetrics
{
    std::shared_ptr<kiconnector::KIndexerConnector> gateway;
    fastmetrics::Manager metrics;

    explicit GatewayMetrics(uint64_t queueMaxBytes)
    {
        // NiceMock keeps gmock from warning about calls that no test set an expectation for.
        auto fake = std::make_unique<testing::NiceMock<FakeConnector>>();
        // The answers have to be set before the mock is moved into the gateway below, after which
        // this pointer is empty.
        ON_CALL(*fake, getQueueSize()).WillByDefault(testing::Return(500));
        ON_CALL(*fake, getDroppedEvents()).WillByDefault(testing::Return(3));
        ON_CALL(*fake, getRequeuedEvents()).WillByDefault(testing::Return(4));
        ON_CALL(*fake, getDeduplicatedEvents()).WillByDefault(testing::Return(5));
        gateway = std::make_shared<kiconnector::KIndexerConnector>(std::move(fake), 10);
        verdictd::registerIndexerMetrics(metrics, gateway, queueMaxBytes);
    }

    // The name must already be registered, because the result is dereferenced directly.
    double value(const std::string& name) const { return metrics.getMetric(name)->value(); }
};

TEST(IndexerMetrics, ReadTheGatewayAndZeroOnceItIsReleased)
{
    GatewayMetrics half(1000);
    EXPECT_EQ(half.metrics.getAllNames().size(), 5U);
    EXPECT_EQ(half.value("indexer.queue.size"), 500.0);
    EXPECT_EQ(half.value("indexer.events.dropped"), 3.0);
    EXPECT_EQ(half.value("indexer.events.requeued"), 4.0);
    EXPECT_EQ(half.value("indexer.events.deduplicated"), 5.0);
    // 500 queued of a limit of 1000 gives 50 percent.
    EXPECT_EQ(half.value("indexer.queue.usage.percent"), 50.0);

    // Gives up the test's own reference. The zeros below appear only if registration did not keep
    // the gateway alive; the names stay registered and readable.
    half.gateway.reset();
    for (const char* name : {"indexer.queue.size",
                             "indexer.events.dropped",
                             "indexer.events.requeued",
                             "indexer.events.deduplicated",
                             "indexer.queue.usage.percent"})
    {
        EXPECT_EQ(half.value(name), 0.0) << name;
    }
}

TEST(IndexerMetrics, UsageIsZeroWithoutAQueueLimit)
{
    GatewayMetrics unlimited(0);
    // With limit 0 there is nothing to divide by, so usage reads 0 even with 500 queued. The size
    // check shows that the gateway is still being read and the zero does not come from a released
    // one.
    EXPECT_EQ(unlimited.value("indexer.queue.usage.percent"), 0.0);
    EXPECT_EQ(unlimited.value("indexer.queue.size"), 500.0);
}
} // namespace
