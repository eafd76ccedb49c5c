// Tests of the update-by-query bodies: params, scripts, timestamps, cluster scope.
#include <gtest/gtest.h>

#include <holdings_sync/queryBuilder.hpp>

using namespace invsync::sync::querybuilder;
using nlohmann::json;

namespace
{
// 2025-01-31T08:05:09.042Z
std::chrono::system_clock::time_point fixedNow()
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1738310709042));
}

const json kAgentMust = json::parse(R"([{"term":{"kelto.agent.id":"007"}}])");
const json kVersionShould = json::parse(
    R"([{"bool":{"must_not":{"exists":{"field":"state.document_version"}}}},{"range":{"state.document_version":{"lte":12}}}])");
const json kMetadataParams = json::parse(R"({"id":"007","name":"web-1","version":"v5.0.0","architecture":"x86_64",
    "hostname":"web-1.example","osname":"Debian","osplatform":"debian","ostype":"linux","osversion":"12"})");

json metadataUpdate(const portald::common::SystemClock& clock = fixedNow)
{
    return buildMetadataUpdateQuery(
        "007", "web-1", "v5.0.0", "x86_64", "web-1.example", "Debian", "debian", "linux", "12", 12, clock);
}
} // namespace

TEST(QueryBuilders, BodiesHaveTheirQueryParamsAndSources)
{
    struct Case
    {
        const char* name;
        json body;
        bool guarded;
        json params;
        size_t sourceLength;
    };
    json updateParams = kMetadataParams;
    updateParams["globalVersion"] = 12;
    updateParams["timestamp"] = "2025-01-31T08:05:09.042Z";
    const std::vector<Case> cases {
        {"metadata update", metadataUpdate(), true, updateParams, 1809},
        {"metadata check",
         buildMetadataCheckQuery("007", "web-1", "v5.0.0", "x86_64", "web-1.example", "Debian", "debian", "linux", "12"),
         false, kMetadataParams, 1517},
        {"groups update", buildGroupsUpdateQuery("007", {"b", "a"}, 12, fixedNow), true,
         json::parse(R"({"groups":["b","a"],"globalVersion":12,"timestamp":"2025-01-31T08:05:09.042Z"})"), 998},
        {"groups check", buildGroupsCheckQuery("007", {"b", "a"}), false, json::parse(R"({"groups":["b","a"]})"), 706},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        json expectedQuery;
        expectedQuery["bool"]["must"] = kAgentMust;
        if (c.guarded)
        {
            expectedQuery["bool"]["should"] = kVersionShould;
            expectedQuery["bool"]["minimum_should_match"] = 1;
        }
        // Through text, as the indexer receives it.
        const auto parsed = json::parse(c.body.dump());
        EXPECT_EQ(parsed.size(), 2U);
        EXPECT_EQ(parsed["query"], expectedQuery);
        EXPECT_EQ(parsed["script"]["lang"], "painless");
        EXPECT_EQ(parsed["script"]["params"], c.params);
        EXPECT_EQ(parsed["script"]["source"].get<std::string>().size(), c.sourceLength);
        if (c.guarded)
        {
            EXPECT_TRUE(parsed["query"]["bool"]["should"][1]["range"]["state.document_version"]["lte"].is_number_unsigned());
        }
    }
}

TEST(QueryBuilders, ScriptsAreTheirPiecesInOrder)
{
    const auto update = metadataUpdate()["script"]["source"].get<std::string>();
    EXPECT_EQ(update.rfind("boolean needsUpdate = false; if (ctx._source.kelto.agent.id != params.id)", 0), 0U);
    EXPECT_NE(update.find("} if (ctx._source.state == null || ctx._source.state.document_version != "
                          "params.globalVersion) { needsUpdate = true; } if (!needsUpdate) { ctx.op = 'noop'; } else "
                          "{   ctx._source.kelto.agent.id = params.id; "),
              std::string::npos);
    EXPECT_NE(update.find("  ctx._source.state.modified_at = params.timestamp; }"), std::string::npos);
    const auto groupsCheck = buildGroupsCheckQuery("007", {})["script"]["source"].get<std::string>();
    EXPECT_TRUE(groupsCheck.ends_with(
        "} } if (!needsUpdate) { ctx.op = 'noop'; } else {   ctx._source.kelto.agent.groups = params.groups; }"));
}

TEST(QueryBuilders, TwoUpdatesAMillisecondApartDifferOnlyInTheTimestamp)
{
    const auto first = metadataUpdate();
    const auto second = metadataUpdate([] { return fixedNow() + std::chrono::milliseconds(1); });
    EXPECT_EQ(second["script"]["params"]["timestamp"], "2025-01-31T08:05:09.043Z");
    auto patched = second;
    patched["script"]["params"]["timestamp"] = first["script"]["params"]["timestamp"];
    EXPECT_EQ(patched, first);
}

TEST(QueryBuilders, ClusterScopeAppendsAfterTheAgentTerm)
{
    auto unscoped = buildGroupsCheckQuery("007", {});
    addClusterScope(unscoped, "");
    EXPECT_EQ(unscoped["query"]["bool"]["must"], kAgentMust);

    auto scoped = buildGroupsCheckQuery("007", {});
    addClusterScope(scoped, "cluster-a");
    EXPECT_EQ(scoped["query"]["bool"]["must"],
              json::parse(R"([{"term":{"kelto.agent.id":"007"}},{"term":{"kelto.cluster.name":"cluster-a"}}])"));

    json bare = json::object();
    addClusterScope(bare, "cluster-a");
    EXPECT_EQ(bare, json::parse(R"({"query":{"bool":{"must":[{"term":{"kelto.cluster.name":"cluster-a"}}]}}})"));

    json notAnArray = json::parse(R"({"query":{"bool":{"must":{}}}})");
    EXPECT_THROW(addClusterScope(notAnArray, "cluster-a"), json::type_error);
}
