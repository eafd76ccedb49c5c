// Tests of the raw event indexer status route against a fake indexer.
#include <api/rawevtindexer/handlers.hpp>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rawevtindexer/iRawEventIndexer.hpp>

namespace
{
using nlohmann::json;

class FakeIndexer final : public raweventindexer::IRawEventIndexer
{
public:
    MOCK_METHOD(void, index, (const std::string&), (override));
    MOCK_METHOD(void, index, (const char*), (override));
    MOCK_METHOD(void, index, (std::string_view), (override));
    void enable() override { m_enabled = true; }
    void disable() override { m_enabled = false; }
    bool isEnabled() const override { return m_enabled; }
    MOCK_METHOD(void, applyIndexRawEventsSetting, (const ::json::Json&), (override));

private:
    bool m_enabled {false};
};

std::pair<int, json> call(const httpsrv::Handler& handler, const std::string& body)
{
    httplib::Request req;
    req.body = body;
    httplib::Response res;
    handler(req, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    return {res.status, json::parse(res.body)};
}

TEST(RawEventIndexerStatusTest, ReportsTheSwitch)
{
    auto indexer = std::make_shared<FakeIndexer>();
    const auto handler = api::rawevtindexer::handlers::getRawEventIndexerStatus(indexer);
    for (const std::string body : {"", "{}", R"({"unknown":1})"})
    {
        EXPECT_EQ(call(handler, body), std::pair(200, json::parse(R"({"status":"OK","enabled":false})"))) << body;
    }
    indexer->enable();
    EXPECT_EQ(call(handler, "").second["enabled"], true);
    indexer->disable();
    EXPECT_EQ(call(handler, "").second["enabled"], false);
}

TEST(RawEventIndexerStatusTest, Refusals)
{
    auto indexer = std::make_shared<FakeIndexer>();
    indexer->enable();
    const auto handler = api::rawevtindexer::handlers::getRawEventIndexerStatus(indexer);

    auto [status, body] = call(handler, "not json");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body["status"], "ERROR");
    EXPECT_EQ(body["enabled"], false);
    EXPECT_TRUE(body["error"].get<std::string>().starts_with("Failed to parse protobuff json request: "));

    indexer.reset();
    std::tie(status, body) = call(handler, "");
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body, json::parse(R"({"status":"ERROR","error":"Error: Handler is not initialized","enabled":false})"));
}
} // namespace
