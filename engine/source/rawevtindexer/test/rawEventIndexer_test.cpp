// Tests of the raw events switch with a mock gateway: on and off, empty texts,
// refused settings and a gone gateway.
#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rawevtindexer/rawEventIndexer.hpp>

using ::testing::_;

namespace
{
// Drives the switch with a mock in place of the gateway and checks which texts reach its index()
// call. The fixture makes the mock first and hands it to the indexer, which keeps only a weak
// reference, so a test can end the gateway's life by resetting its own pointer. Expectations are
// set before the texts are sent, and the long test verifies and clears them after each phase so
// that each is counted by itself.
class MockGateway : public kiconnector::IKIndexerConnector
{
public:
    MOCK_METHOD(void, index, (std::string_view, std::string_view), (override));
    MOCK_METHOD(std::optional<kiconnector::PolicyResources>, getPolicy, (std::string_view, std::optional<std::string_view>),
                (override));
    MOCK_METHOD(std::optional<kiconnector::PolicyHashStatus>, getPolicyHashAndEnabled,
                (std::string_view, std::optional<std::string_view>), (override));
    MOCK_METHOD(bool, spaceExists, (std::string_view), (override));
    MOCK_METHOD(bool, iocDataIndexExists, (), (override));
    MOCK_METHOD((std::optional<std::map<std::string, std::string>>), getIocTypeHashes, (std::optional<std::string_view>),
                (override));
    MOCK_METHOD(std::optional<kiconnector::BatchCount>, streamIocsByType,
                (std::string_view, std::size_t, const IocCallback&, std::optional<std::string_view>), (override));
    MOCK_METHOD(bool, isConsumerReadyForSync, (std::string_view), (override));
    MOCK_METHOD(json::Json, getRemoteSettings, (), (override));
    MOCK_METHOD(uint64_t, getQueueSize, (), (const, override));
    MOCK_METHOD(uint64_t, getDroppedEvents, (), (const, override));
    MOCK_METHOD(uint64_t, getRequeuedEvents, (), (const, override));
};

class RawEventIndexerTest : public ::testing::Test
{
protected:
    std::shared_ptr<MockGateway> gateway = std::make_shared<MockGateway>();
    // Declared after the gateway because members are built in order and its constructor throws if
    // the gateway does not exist yet.
    raweventindexer::RawEventIndexer indexer {gateway, "kelto-events-raw-v5"};

    // The argument types choose the overload: a bare literal goes to the C string form, the other
    // two are wrapped to reach theirs.
    void sendAllForms()
    {
        indexer.index(std::string("as string"));
        indexer.index("as c string");
        indexer.index(std::string_view("as view"));
    }
};
} // namespace

TEST_F(RawEventIndexerTest, TheSwitchTurnsForwardingOnAndOff)
{
    // Nothing has enabled the indexer yet, so this checks that it starts off.
    EXPECT_CALL(*gateway, index(_, _)).Times(0);
    sendAllForms();
    ::testing::Mock::VerifyAndClearExpectations(gateway.get());

    indexer.applyIndexRawEventsSetting(json::Json("true"));
    EXPECT_TRUE(indexer.isEnabled());
    // Without Times() each expectation asks for exactly one call, so each form must forward its
    // text once, under the configured index name.
    EXPECT_CALL(*gateway, index(std::string_view("kelto-events-raw-v5"), std::string_view("as string")));
    EXPECT_CALL(*gateway, index(std::string_view("kelto-events-raw-v5"), std::string_view("as c string")));
    EXPECT_CALL(*gateway, index(std::string_view("kelto-events-raw-v5"), std::string_view("as view")));
    sendAllForms();
    ::testing::Mock::VerifyAndClearExpectations(gateway.get());

    indexer.applyIndexRawEventsSetting(json::Json("false"));
    EXPECT_FALSE(indexer.isEnabled());
    EXPECT_CALL(*gateway, index(_, _)).Times(0);
    sendAllForms();
    ::testing::Mock::VerifyAndClearExpectations(gateway.get());

    // Enabling twice and disabling once leaves it off: the switch is a state, not a count.
    indexer.enable();
    indexer.enable();
    EXPECT_TRUE(indexer.isEnabled());
    indexer.disable();
    EXPECT_FALSE(indexer.isEnabled());
}

TEST_F(RawEventIndexerTest, OnlyTheStringFormForwardsEmptyText)
{
    indexer.enable();
    // Four empty texts are sent and one call is expected, the one from the std::string form.
    EXPECT_CALL(*gateway, index(std::string_view("kelto-events-raw-v5"), std::string_view(""))).Times(1);
    indexer.index(std::string());
    indexer.index("");
    // The cast selects the C string form, which must test for null before it reads the text.
    indexer.index(static_cast<const char*>(nullptr));
    indexer.index(std::string_view());
}

TEST_F(RawEventIndexerTest, RefusesASettingThatIsNotABoolean)
{
    // Turned on first, so that a refused value that switched it off would be noticed below.
    indexer.enable();
    // The first value is a JSON string, since its quotes are part of the text, and so not a
    // boolean.
    for (const char* value : {R"("true")", "1", "null", "{}"})
    {
        try
        {
            indexer.applyIndexRawEventsSetting(json::Json(value));
            // Reached only if the call above did not throw.
            ADD_FAILURE() << value;
        }
        catch (const std::invalid_argument& e)
        {
            // The message shows the value as JSON text, so the string keeps its quotes.
            EXPECT_EQ(std::string(e.what()), std::string("Expected boolean for 'index_raw_events', got: ") + value);
        }
        EXPECT_TRUE(indexer.isEnabled());
    }
}

TEST_F(RawEventIndexerTest, DropsTextsOnceTheGatewayIsGone)
{
    indexer.enable();
    std::weak_ptr<MockGateway> watch = gateway;
    gateway.reset();
    // Shows that the fixture held the last strong reference and that the indexer did not keep the
    // gateway alive.
    ASSERT_TRUE(watch.expired());
    // The switch is still on, so these calls get as far as the missing gateway and must return
    // without throwing.
    indexer.index(std::string("lost"));
    indexer.index("lost");

    // An empty weak pointer counts as expired, so construction is refused.
    EXPECT_THROW(raweventindexer::RawEventIndexer(std::weak_ptr<kiconnector::IKIndexerConnector>(), "x"),
                 std::runtime_error);
}
