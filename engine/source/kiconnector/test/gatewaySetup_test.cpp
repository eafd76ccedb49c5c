// Tests of the gateway's set-up: refused configurations, the SSL part of the settings
// and the search result helpers.
#include <stdexcept>

#include <gtest/gtest.h>

#include <kiconnector/indexerConnectorAsyncAdapter.hpp>
#include <kiconnector/kindexerConnector.hpp>
#include <kiconnector/searchResults.hpp>

#include "logCapture.hpp"

using kiconnector::KIndexerConnector;

namespace
{
// Catches just the named exception type and those derived from it. Anything else escapes and fails
// the test, so a check covers the type as well as the text.
template<typename Exception, typename Call>
std::string messageOf(Call&& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "<nothing thrown>";
}
} // namespace

TEST(GatewaySetupTest, RefusesBadConfigurationsAfterFixingMaxHits)
{
    kitest::LogCapture log;
    // Both arguments are bad. The limit of 0 is replaced by 1 and logged before the empty
    // configuration is refused, so the log line appears although the constructor throws.
    EXPECT_EQ(messageOf<std::runtime_error>([] { KIndexerConnector("", 0); }),
              "Empty JSON configuration for IndexerConnector");
    EXPECT_EQ(log.count("[indexer-connector] maxHitsPerRequest must be greater than zero, default to 1"), 1U);

    EXPECT_EQ(messageOf<std::runtime_error>([] { KIndexerConnector("{hosts", 5); }),
              "Invalid JSON configuration for IndexerConnector");
    // The typed null pointer selects the constructor that takes a ready-made connector.
    EXPECT_EQ(messageOf<std::runtime_error>([] { KIndexerConnector(std::unique_ptr<kiconnector::IIndexerConnectorAsync>(), 5); }),
              "IndexerConnectorAsync instance cannot be null");
    // Valid JSON the library cannot use.
    EXPECT_THROW(KIndexerConnector("[1,2]", 5), IndexerConnectorException);
    // A default Config has no hosts, and the refusal comes as the library's own exception type.
    EXPECT_THROW(KIndexerConnector(kiconnector::Config {}, nullptr, 5), IndexerConnectorException);
}

TEST(GatewaySetupTest, ConfigToJsonCarriesSslOnlyWhenSet)
{
    kiconnector::Config config;
    config.hosts = {"http://127.0.0.1:9200"};
    config.maxQueueBytes = 7;
    config.maxRetryDelaySeconds = 15;
    // The whole text is compared, which also proves that no "ssl" member is written while its
    // settings are empty.
    EXPECT_EQ(config.toJson(), R"({"hosts":["http://127.0.0.1:9200"],"max_queue_bytes":7,"max_retry_delay_seconds":15})");

    config.certificateAuthorities = {"/etc/ca.pem"};
    EXPECT_EQ(nlohmann::json::parse(config.toJson())["ssl"], nlohmann::json::parse(R"({"certificate_authorities":["/etc/ca.pem"]})"));

    // Once emptied, the list must vanish from the "ssl" object instead of staying as an empty
    // array.
    config.certificateAuthorities.clear();
    config.key = "/etc/key.pem";
    EXPECT_EQ(nlohmann::json::parse(config.toJson())["ssl"], nlohmann::json::parse(R"({"key":"/etc/key.pem"})"));

    EXPECT_EQ(kiconnector::Config {}.toJson(), R"({"hosts":[],"max_queue_bytes":0,"max_retry_delay_seconds":0})");
}

TEST(GatewaySetupTest, SearchResultHelpers)
{
    // The helpers take the outer "hits" object of a reply, not the whole reply.
    EXPECT_EQ(kiconnector::getTotalHits(nlohmann::json::parse(R"({"total":{"value":7}})")), 7U);
    const std::vector<std::pair<std::string, std::string>> totals {
        {R"({"total":3})", "Hits object is invalid or does not contain total hits"},
        {R"({"hits":[]})", "Hits object is invalid or does not contain total hits"},
        {R"([])", "Hits object is invalid or does not contain total hits"},
        {R"({"total":{}})", "Total hits format is unrecognized"},
    };
    // A plain number as total, as in {"total":3}, is refused; the count has to sit in "value"
    // inside an object.
    for (const auto& [hits, message] : totals)
    {
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        EXPECT_EQ(messageOf<std::runtime_error>([&hits = hits] { kiconnector::getTotalHits(nlohmann::json::parse(hits)); }), message)
            << hits;
    }

    // The last hit decides where the next page starts, so [2,"b"] is returned and [1] is ignored.
    EXPECT_EQ(kiconnector::getSearchAfter(nlohmann::json::parse(R"({"hits":[{"sort":[1]},{"sort":[2,"b"]}]})")),
              nlohmann::json::parse(R"([2,"b"])"));
    // An empty list, an object in place of the list and a wrong root all end in the same error.
    for (const char* hits : {R"({"hits":[]})", R"({"hits":{}})", R"([])"})
    {
        EXPECT_EQ(messageOf<std::runtime_error>([&] { kiconnector::getSearchAfter(nlohmann::json::parse(hits)); }),
                  "Hits object is invalid or empty")
            << hits;
    }

    EXPECT_EQ(kiconnector::buildSpaceQuery("standard"),
              nlohmann::json::parse(R"({"bool":{"filter":[{"term":{"space.name":"standard"}}]}})"));
    EXPECT_EQ(messageOf<std::runtime_error>([] { kiconnector::buildSpaceQuery(""); }), "Space name cannot be empty");
}
