// Tests of the "/config" and "/stats" routes against a fake queueing connector.
#include <holdings_sync/reportEndpoints.hpp>

#include <gtest/gtest.h>

#include "endpointSupport.hpp"
#include "endpoints/reportEndpoint.hpp"
#include "logCapture.hpp"

namespace
{

using synctest::call;
using synctest::postRequest;

struct ReportEndpoints : ::testing::Test
{
    std::shared_ptr<synctest::FakeAsyncConnector> connector = std::make_shared<synctest::FakeAsyncConnector>();
    invsync::common::ClusterIdentity identity {"cluster-a", false};
    invsync::endpoints::Handler config = invsync::endpoints::config::makeHandler(connector, identity);
    invsync::endpoints::Handler stats = invsync::endpoints::stats::makeHandler(connector, identity);

    static std::shared_ptr<const kelto::uds_http::HttpRequest> report(std::string body, std::string agent = "001")
    {
        return postRequest(std::move(body), {{"x-kelto-agent-id", std::move(agent)}});
    }
};

TEST_F(ReportEndpoints, RefusalsOfBothRoutes)
{
    const std::string deep257 = std::string(257, '[') + std::string(257, ']');
    const std::string deep256 = "{\"modules\":" + std::string(255, '[') + std::string(255, ']') + "}";
    const struct
    {
        std::string body;
        std::string agent;
        std::string configError;
        std::string statsError;
    } cases[] = {
        {"{}", "", "Missing agent id header", "Missing agent id header"},
        {"{}", "1", "Agent id header must be a canonical agent id", "Agent id header must be a canonical agent id"},
        {"{}", "0001", "Agent id header must be a canonical agent id", "Agent id header must be a canonical agent id"},
        {deep257, "001", "Body nests deeper than the allowed limit", "Body nests deeper than the allowed limit"},
        {deep256, "001",
         "Body must carry a non-empty \"modules\" object keyed by module name", "Body must carry a usable modules object"},
        {"{\"x\":\"[[[[\"}", "001",
         "Body must carry a non-empty \"modules\" object keyed by module name", "Body must carry a usable modules object"},
        {"", "001", "Malformed JSON body", "Body must be a JSON object"},
        {"[1]", "001", "Body must be a JSON object with a \"modules\" member", "Body must be a JSON object"},
        {R"({"modules":{}})", "001",
         "Body must carry a non-empty \"modules\" object keyed by module name", "Body must carry a usable modules object"},
        {R"({"modules":{"a":1}})", "001",
         "Each module's configuration must be a JSON object", "Body must carry a usable modules object"},
    };
    for (const auto& c : cases)
    {
        const auto configAnswer = call(config, report(c.body, c.agent));
        EXPECT_EQ(configAnswer.status, 400) << c.body;
        EXPECT_EQ(nlohmann::json::parse(configAnswer.body)["error"], c.configError) << c.body;
        EXPECT_EQ(configAnswer.body.rfind("{\"code\":400,", 0), 0u) << configAnswer.body;
        const auto statsAnswer = call(stats, report(c.body, c.agent));
        EXPECT_EQ(statsAnswer.status, 400) << c.body;
        EXPECT_EQ(statsAnswer.body, invsync::endpoints::jsonError(400, c.statsError).body) << c.body;
    }
    EXPECT_EQ(call(config, nullptr).status, 400);
    EXPECT_TRUE(connector->calls().empty());
}

TEST_F(ReportEndpoints, ConfigDocumentIsSortedAndStamped)
{
    const auto answer = call(config,
                             report(R"({"modules":{"b":{"x":1},"a":{}},"agent":{"groups":["g1"],"host":{"hostname":"h"}}})",
                                    "1234"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{}");
    ASSERT_EQ(connector->calls(), std::vector<std::string> {"index 1234 kelto-agent-config"});
    const std::string text = connector->lastDocument();
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["kelto"]["agent"]["configuration"]["modules"], nlohmann::json::parse(R"(["a","b"])"));
    EXPECT_EQ(document["kelto"]["agent"]["configuration"]["content"]["b"]["x"], 1);
    EXPECT_EQ(document["kelto"]["agent"]["groups"], nlohmann::json::parse(R"(["g1"])"));
    EXPECT_EQ(document["kelto"]["agent"]["host"]["hostname"], "h");
    EXPECT_EQ(document["kelto"]["agent"]["id"], "1234");
    EXPECT_EQ(document["kelto"]["cluster"]["name"], "cluster-a");
    EXPECT_EQ(document["kelto"]["schema"]["version"], "1.0");
    EXPECT_EQ(document["state"]["document_version"], 1);
    EXPECT_EQ(document["state"]["modified_at"].get<std::string>().size(), 24u);
    const auto at = [&](const char* key) { return text.find(key); };
    EXPECT_LT(at("\"configuration\""), at("\"groups\""));
    EXPECT_LT(at("\"groups\""), at("\"host\""));
    EXPECT_LT(at("\"host\""), at("\"id\""));
    EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST_F(ReportEndpoints, StatsDocumentCarriesTheModulesAsStatistics)
{
    EXPECT_EQ(call(stats, report(R"({"modules":{"m":{"n":2}},"agent":3})")).status, 200);
    const auto document = nlohmann::json::parse(connector->lastDocument());
    EXPECT_EQ(document["kelto"]["agent"]["statistics"]["m"]["n"], 2);
    EXPECT_FALSE(document["kelto"]["agent"].contains("groups"));
    EXPECT_FALSE(document["kelto"]["agent"].contains("configuration"));
    EXPECT_EQ(connector->calls().back(), "index 001 kelto-agent-stats");
}

TEST_F(ReportEndpoints, InvalidUtf8InTheReportIsRefusedAndNothingQueued)
{
    // The parser already refuses it, so no document can fail serialisation.
    const std::string body = "{\"modules\":{\"a\":{\"k\":\"\xC3\x28\"}}}";
    EXPECT_EQ(nlohmann::json::parse(call(config, report(body)).body)["error"], "Malformed JSON body");
    EXPECT_EQ(nlohmann::json::parse(call(stats, report(body)).body)["error"], "Body must be a JSON object");
    EXPECT_TRUE(connector->calls().empty());
}

TEST_F(ReportEndpoints, UnavailableOrGoneConnectorAnswers503)
{
    synctest::LogCapture logs;
    connector->available = false;
    auto answer = call(stats, report(R"({"modules":{"m":{}}})"));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "{\"error\":\"Service unavailable\",\"code\":503}");

    connector->available = true;
    connector->throws = true;
    EXPECT_EQ(call(stats, report(R"({"modules":{"m":{}}})")).status, 503);

    // Each handler (one per server start) throttles its own lines: the second reports afresh.
    for (int server = 0; server < 2; ++server)
    {
        auto gone = invsync::endpoints::config::makeHandler({}, identity);
        EXPECT_EQ(call(gone, report(R"({"modules":{"m":{}}})")).status, 503);
    }
    size_t loggedGone = 0;
    for (const auto& line : synctest::LogCapture::texts(synctest::kDebug))
    {
        loggedGone += line.find("Rejected 1 config document(s) with 503 so far: the module is shutting down") == 0;
    }
    EXPECT_EQ(loggedGone, 2U);
}

TEST(ReportTimestamp, MillisecondsArePaddedToThreeDigits)
{
    EXPECT_EQ(invsync::endpoints::modifiedAt(1714979289'042'000'000), "2024-05-06T07:08:09.042Z");
    EXPECT_EQ(invsync::endpoints::modifiedAt(0), "1970-01-01T00:00:00.000Z");
}

} // namespace
