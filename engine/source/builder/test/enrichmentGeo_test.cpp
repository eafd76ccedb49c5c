// Tests of the geo enrichment stage over test databases: facts, traces, updates and
// configuration errors.
#include <gtest/gtest.h>

#include "builders/enrichment/enrichment.hpp"
#include "builders/enrichment/geo.hpp"
#include "fixture.hpp"
#include "geoFixture.hpp"
#include "run.hpp"

using builder::builders::enrichment::getGeoEnrichmentBuilder;

namespace
{
// Facts of the shared test databases.
constexpr auto FULL_GEO = R"({"city_name": "Linkoping", "continent_code": "EU", "continent_name": "Europe",
    "country_iso_code": "SE", "country_name": "Sweden", "location": {"lat": 58.4167, "lon": 15.6167},
    "postal_code": "58273", "timezone": "Europe/Stockholm", "region_iso_code": "E",
    "region_name": "Ostergotland County"})";
constexpr auto FULL_AS = R"({"number": 29518, "organization": {"name": "Example Full"}})";
constexpr auto MAX_AS = R"({"number": 4294967295, "organization": {"name": "Example Max"}})";
constexpr auto COUNTRY_ONLY = R"({"country_iso_code": "GB", "country_name": "United Kingdom"})";

constexpr auto BOTH = R"({"src.ip": {"geo_field": "src.geo", "as_field": "src.as"}})";
constexpr auto GEO_ONLY = R"({"src.ip": {"geo_field": "src.geo"}})";
constexpr auto AS_ONLY = R"({"src.ip": {"as_field": "src.as"}})";
// A target that is not a string is not configured.
constexpr auto NO_TARGET = R"({"src.ip": {"geo_field": 5, "other": "x"}})";

json::Json withTargets(const char* event, const char* geo, const char* as)
{
    json::Json result(event);
    if (geo)
    {
        result.set("/src/geo", json::Json(geo));
    }
    if (as)
    {
        result.set("/src/as", json::Json(as));
    }
    return result;
}

class GeoStageTest : public ::testing::Test
{
protected:
    geotest::GeoDatabases m_databases;
};
} // namespace

TEST_F(GeoStageTest, TracesAndFactsPerMapping)
{
    const struct
    {
        const char* config;
        const char* event;
        const char* geo;
        const char* as;
        const char* trace;
        bool applied;
    } cases[] = {
        {BOTH, R"({"src": {"ip": "89.160.20.5"}})", FULL_GEO, FULL_AS,
         "Geo(89.160.20.5)|AS(89.160.20.5) -> Success: Geo and AS enrichment applied for IP at field 'src.ip'", true},
        {BOTH, R"({"src": {"ip": "2.125.160.1"}})", COUNTRY_ONLY, nullptr,
         "Geo(2.125.160.1)|AS(2.125.160.1) -> Success: Only Geo enrichment applied for IP at field 'src.ip'", true},
        {BOTH, R"({"src": {"ip": "5.6.7.8"}})", nullptr, MAX_AS,
         "Geo(5.6.7.8)|AS(5.6.7.8) -> Success: Only AS enrichment applied for IP at field 'src.ip'", true},
        {BOTH, R"({"src": {"ip": "10.0.0.1"}})", nullptr, nullptr,
         "Geo(10.0.0.1)|AS(10.0.0.1) -> Failure: No Geo or AS data found for IP at field 'src.ip'", false},
        {GEO_ONLY, R"({"src": {"ip": "89.160.20.5"}})", FULL_GEO, nullptr,
         "Geo(89.160.20.5) -> Success: Geo enrichment applied for IP at field 'src.ip'", true},
        {GEO_ONLY, R"({"src": {"ip": "5.6.7.8"}})", nullptr, nullptr,
         "Geo(5.6.7.8) -> Failure: No Geo data found for IP at field 'src.ip'", false},
        {AS_ONLY, R"({"src": {"ip": "5.6.7.8"}})", nullptr, MAX_AS,
         "AS(5.6.7.8) -> Success: AS enrichment applied for IP at field 'src.ip'", true},
        {AS_ONLY, R"({"src": {"ip": "not an ip"}})", nullptr, nullptr,
         "AS(not an ip) -> Failure: No AS data found for IP at field 'src.ip'", false},
        {NO_TARGET, R"({"src": {"ip": "89.160.20.5"}})", nullptr, nullptr, "", false},
        // The first element of an array is the address.
        {GEO_ONLY, R"({"src": {"ip": ["2.125.160.1", "89.160.20.5"]}})", COUNTRY_ONLY, nullptr,
         "Geo(2.125.160.1) -> Success: Geo enrichment applied for IP at field 'src.ip'", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.config) + " " + c.event);
        const auto builder = getGeoEnrichmentBuilder(m_databases.manager, json::Json(c.config));
        const auto expected = withTargets(c.event, c.geo, c.as);

        const auto [traced, name] = builder(true);
        EXPECT_EQ(name, "enrichment/Geo");
        ASSERT_TRUE(traced->isImplication());
        Runner loud(c.event);
        loud(traced);
        EXPECT_TRUE(loud.event() == expected) << loud.str();
        EXPECT_EQ(loud.traces, (std::vector<std::string> {c.trace, c.applied ? "SUCCESS" : ""}));

        const auto quiet = builder(false).first;
        ASSERT_TRUE(quiet->isChain());
        Runner silent(c.event);
        silent(quiet);
        EXPECT_TRUE(silent.event() == expected) << silent.str();
        EXPECT_EQ(silent.traces, std::vector<std::string> {""});
    }
}

TEST_F(GeoStageTest, AddressThatIsNoStringFails)
{
    const auto stage = getGeoEnrichmentBuilder(m_databases.manager, json::Json(BOTH))(true).first;
    const auto term = builder::builders::enrichment::getEachEnrichTerm(
        nullptr, nullptr, {"src.ip", "/src/ip", "/src/geo", std::nullopt}, true, std::make_shared<bool>(false));
    for (const char* event : {R"({"src": {"ip": 7}})", R"({"src": {}})", "{}"})
    {
        SCOPED_TRACE(event);
        auto result = term(std::make_shared<json::Json>(event));
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.trace().value_or("<none>"), "Geo()|AS() -> Failure: IP not found at field 'src.ip'");
        EXPECT_EQ(result.payload()->str(), json::Json(event).str());

        Runner runner(event);
        runner(stage);
        EXPECT_EQ(runner.traces,
                  (std::vector<std::string> {"Geo()|AS() -> Failure: IP not found at field 'src.ip'", ""}));
    }
}

TEST_F(GeoStageTest, ConditionalAcceptFollowsEachEvent)
{
    // Only the second mapping finds the first event's address; nothing finds the second's.
    const auto stage = getGeoEnrichmentBuilder(
        m_databases.manager,
        json::Json(R"({"a.ip": {"geo_field": "a.geo"}, "b.ip": {"as_field": "b.as"}})"))(true).first;
    EXPECT_EQ(operandNames(stage), (std::vector<std::string> {"enrichment/Geo", "ConditionalAccept"}));

    Runner first(R"({"a": {"ip": "5.6.7.8"}, "b": {"ip": "5.6.7.8"}})");
    first(stage);
    EXPECT_EQ(first.traces.back(), "SUCCESS");
    EXPECT_TRUE(first.event().exists("/b/as/number"));

    Runner second(R"({"a": {"ip": "10.1.1.1"}, "b": {"ip": "10.1.1.1"}})");
    second(stage);
    EXPECT_EQ(second.traces.back(), "");
    EXPECT_EQ(second.str(), json::Json(R"({"a": {"ip": "10.1.1.1"}, "b": {"ip": "10.1.1.1"}})").str());
}

TEST_F(GeoStageTest, ExistingMembersAreOverwrittenOthersKept)
{
    const auto stage = getGeoEnrichmentBuilder(m_databases.manager, json::Json(GEO_ONLY))(false).first;
    Runner runner(R"({"src": {"ip": "2.125.160.1", "geo": {"country_name": "old", "keep": 1}}})");
    runner(stage);
    EXPECT_TRUE(runner.event() == json::Json(R"({"src": {"ip": "2.125.160.1", "geo": {"country_name":
        "United Kingdom", "keep": 1, "country_iso_code": "GB"}}})"))
        << runner.str();
}

TEST_F(GeoStageTest, UpdateReachesAStageBuiltBefore)
{
    const auto stage = getGeoEnrichmentBuilder(m_databases.manager, json::Json(GEO_ONLY))(false).first;
    Runner before(R"({"src": {"ip": "1.2.3.4"}})");
    before(stage);
    EXPECT_EQ(before.event().getString("/src/geo/city_name").value_or(""), "Sydney");

    m_databases.updateCity("v2");
    Runner after(R"({"src": {"ip": "1.2.3.4"}})");
    after(stage);
    EXPECT_EQ(after.event().getString("/src/geo/city_name").value_or(""), "Melbourne");
}

TEST(GeoStageBuild, ConfigurationAndMissingDatabases)
{
    geotest::GeoDatabases both;
    EXPECT_THAT([&] { getGeoEnrichmentBuilder(both.manager, json::Json(R"([{"a": 1}])")); },
                throwsMessage("GeoIP mapping configuration must be a JSON object"));
    const auto empty = getGeoEnrichmentBuilder(both.manager, json::Json("{}"))(false).first;
    ASSERT_TRUE(empty->isChain());
    EXPECT_TRUE(operandNames(empty).empty());

    // The AS database is asked for first, even when no mapping uses it.
    const struct
    {
        bool city;
        bool asn;
        const char* error;
    } cases[] = {
        {false, false, "Error getting geo asn locator: Type doesn't have a database available"},
        {true, false, "Error getting geo asn locator: Type doesn't have a database available"},
        {false, true, "Error getting geo city locator: Type doesn't have a database available"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        geotest::GeoDatabases databases(c.city, c.asn);
        const auto builder = getGeoEnrichmentBuilder(databases.manager, json::Json(GEO_ONLY));
        EXPECT_THAT([&] { builder(true); }, throwsMessage(c.error));
    }
}
