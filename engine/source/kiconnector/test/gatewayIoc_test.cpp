// Tests of the gateway's IOC queries against a fake indexer: consumer readiness, streaming
// by type, page sizes, stop requests and type hashes.
#include <gtest/gtest.h>

#include "gatewayFixture.hpp"
#include "logCapture.hpp"

using fakeindexer::Route;

class GatewayIocTest : public kitest::GatewayTest
{
protected:
    void SetUp() override { fake.createIndex("kelto-threatintel-enrichments"); }

    void addIoc(const std::string& id, const std::string& type, const std::string& name)
    {
        fake.addDocument("kelto-threatintel-enrichments",
                         id,
                         {{"document", {{"name", name}, {"type", type}, {"id", id}, {"internal", "not requested"}}}});
    }
};

TEST_F(GatewayIocTest, AnswersTheConsumerReadinessTable)
{
    struct Case
    {
        nlohmann::json state;
        bool ready;
        std::string logged;
    };
    const std::vector<Case> cases {
        {{{"status", "ready"}, {"local_offset", 12}}, true, "is ready for sync (ready, local_offset=12)"},
        {{{"status", "ready"}, {"local_offset", -1}}, true, "is ready for sync (ready, local_offset=-1)"},
        {{{"status", "ready"}, {"local_offset", 2.7}}, true, "local_offset=2)"},
        {{{"status", "ready"}, {"local_offset", 0}}, false, "has local_offset=0, data not yet available"},
        {{{"status", "ready"}, {"local_offset", 0.5}}, false, "has local_offset=0, data not yet available"},
        {{{"status", "ready"}, {"local_offset", "5"}}, false, "missing or non-numeric 'local_offset' field"},
        {{{"status", "ready"}}, false, "missing or non-numeric 'local_offset' field"},
        {{{"status", "Ready"}, {"local_offset", 5}}, false, "is not ready (status: Ready)"},
        {{{"status", 1}, {"local_offset", 5}}, false, "missing 'status' field"},
        {{{"local_offset", 5}}, false, "missing 'status' field"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const std::string name = "consumer-" + std::to_string(i);
        addConsumer(name, cases[i].state);
        kitest::LogCapture log;
        EXPECT_EQ(gateway->isConsumerReadyForSync(name), cases[i].ready) << cases[i].state.dump();
        EXPECT_EQ(log.count(cases[i].logged), 1U) << log.text();
    }
    const auto request = fake.requests(Route::Search).back();
    EXPECT_EQ(request["query"], nlohmann::json::parse(R"({"ids":{"values":["consumer-9"]}})"));
    EXPECT_EQ(request["_source"], nlohmann::json::parse(R"({"includes":["status","local_offset"],"excludes":[]})"));

    kitest::LogCapture log;
    EXPECT_FALSE(gateway->isConsumerReadyForSync("absent"));
    EXPECT_EQ(log.count("[indexer-connector] Consumer document 'absent' not found"), 1U);
    fake.failNext(Route::Search, 404);
    EXPECT_FALSE(gateway->isConsumerReadyForSync("consumer-0"));
    EXPECT_EQ(log.count("[indexer-connector] Index '.kelto-cti-consumers' not found, consumer 'consumer-0' not ready"), 1U);
    fake.failNext(Route::Search, 500);
    EXPECT_THROW(gateway->isConsumerReadyForSync("consumer-0"), IndexerConnectorException);
    fake.script(Route::Search, 200, R"({"hits":{"total":{"value":1},"hits":[{}]}})");
    EXPECT_FALSE(gateway->isConsumerReadyForSync("consumer-0"));
    EXPECT_EQ(log.count("[indexer-connector] Invalid consumer hit for 'consumer-0'"), 1U);
}

TEST_F(GatewayIocTest, StreamsIocsByType)
{
    addIoc("1", "hash_md5", "aaa");
    addIoc("2", "url_full", "http://x");
    addIoc("3", "hash_md5", "bbb");
    addIoc("4", "hash_md5", "");
    addIoc("5", "hash_md5", "ccc");
    addIoc("6", "hash_md5", "ddd");

    std::vector<std::pair<std::string, nlohmann::json>> received;
    kitest::LogCapture log;
    const auto count = gateway->streamIocsByType(
        "hash_md5",
        2,
        [&](const std::string& name, const std::string& document)
        {
            if (name == "ccc")
            {
                throw std::runtime_error("database refused it");
            }
            received.emplace_back(name, nlohmann::json::parse(document));
        },
        std::nullopt);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->processed, 3U);
    EXPECT_EQ(count->failed, 2U) << "the nameless and the refused IOC";
    ASSERT_EQ(received.size(), 3U);
    EXPECT_EQ(received[0].first, "aaa");
    EXPECT_EQ(received[0].second, nlohmann::json::parse(R"({"name":"aaa","type":"hash_md5","id":"1"})"));
    EXPECT_EQ(received[2].first, "ddd");
    EXPECT_EQ(log.count("[indexer-connector] IOC document without document.name field, skipping"), 1U);
    EXPECT_EQ(log.count("[indexer-connector] Failed to parse/process document: database refused it"), 1U);

    // Five matches in pages of two: 2, 2, 1.
    const auto requests = fake.requests(Route::PitSearch);
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0]["query"], nlohmann::json::parse(R"({"term":{"document.type":"hash_md5"}})"));
    EXPECT_EQ(requests[0]["_source"]["includes"].size(), 12U);
    EXPECT_EQ(requests[0]["size"], 2);
    expectPitsReleased();
}

TEST_F(GatewayIocTest, PageSizesAreBoundedAndAFullLastPageIsFollowedByOneMore)
{
    addIoc("1", "ip", "a");
    addIoc("2", "ip", "b");
    const auto ignore = [](const std::string&, const std::string&) {};
    const auto sizes = [&]
    {
        std::vector<int> out;
        for (const auto& request : fake.requests(Route::PitSearch))
        {
            out.push_back(request["size"]);
        }
        return out;
    };
    EXPECT_EQ(gateway->streamIocsByType("ip", 0, ignore, std::nullopt)->processed, 2U);
    EXPECT_EQ(sizes(), (std::vector<int> {1, 1, 1}));
    EXPECT_EQ(gateway->streamIocsByType("ip", 5000, ignore, std::nullopt)->processed, 2U);
    EXPECT_EQ(sizes().back(), 1000);

    EXPECT_THROW(gateway->streamIocsByType("", 1, ignore, std::nullopt), std::runtime_error);
    EXPECT_THROW(gateway->streamIocsByType("ip", 1, nullptr, std::nullopt), std::runtime_error);
    expectPitsReleased();
}

TEST_F(GatewayIocTest, AStopRequestEndsStreamingAfterAFullPage)
{
    addIoc("1", "ip", "a");
    addIoc("2", "ip", "b");
    addIoc("3", "ip", "c");
    gateway->requestShutdown();
    std::size_t delivered = 0;
    try
    {
        gateway->streamIocsByType("ip", 2, [&](const std::string&, const std::string&) { ++delivered; }, std::nullopt);
        FAIL() << "a stop was requested";
    }
    catch (const IndexerConnectorException& e)
    {
        EXPECT_STREQ(e.what(), "Shutdown requested during batched query after 2 processed docs");
        EXPECT_EQ(e.httpStatus(), 0);
    }
    EXPECT_EQ(delivered, 2U);
    expectPitsReleased();
}

TEST_F(GatewayIocTest, ReadsTheTypeHashes)
{
    EXPECT_FALSE(gateway->getIocTypeHashes(std::nullopt));

    const nlohmann::json members {{"hash_md5", {{"hash", {{"sha256", "h1"}}}}},
                                  {"url_full", {{"hash", nlohmann::json::object()}}},
                                  {"ip", "not an object"}};
    const std::map<std::string, std::string> expected {{"hash_md5", "h1"}};
    fake.addDocument("kelto-threatintel-enrichments", "__ioc_type_hashes__", {{"type_hashes", members}});
    EXPECT_EQ(gateway->getIocTypeHashes(std::nullopt), expected);

    auto topLevel = members;
    topLevel["type_hashes"] = nlohmann::json::array();
    fake.script(Route::PitSearch,
                200,
                nlohmann::json {{"hits",
                                 {{"total", {{"value", 1}}},
                                  {"hits", {{{"_id", "__ioc_type_hashes__"}, {"_source", topLevel}, {"sort", {0}}}}}}}}
                    .dump());
    EXPECT_EQ(gateway->getIocTypeHashes(std::nullopt), expected);

    fake.script(Route::PitSearch, 200, R"({"hits":{"total":{"value":1},"hits":[{"_id":"x","sort":[0]}]}})");
    EXPECT_THROW(gateway->getIocTypeHashes(std::nullopt), IndexerConnectorException);

    addConsumer("ioc", {{"status", "updating"}});
    EXPECT_FALSE(gateway->getIocTypeHashes("ioc"));
    expectPitsReleased();
}
