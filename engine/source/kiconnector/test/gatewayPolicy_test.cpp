// Tests of the gateway's content download against a fake indexer: paging, totals, empty
// spaces, released points in time, consumers, hashes and settings.
#include <gtest/gtest.h>

#include "gatewayFixture.hpp"
#include "logCapture.hpp"

using fakeindexer::Route;

namespace
{
// SetUp creates an index for each of these names, so a test that adds no documents still searches
// indices that exist. The enrichments index is left out, and the last test of the suite counts on
// its absence.
const std::vector<std::string> kKinds {"kvdbs", "decoders", "filters", "integrations", "policies"};

// The marker returned when nothing is thrown matches no expected message, so a call that wrongly
// succeeds fails the comparison with readable text.
std::string messageOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<nothing thrown>";
}
} // namespace

class GatewayPolicyTest : public kitest::GatewayTest
{
protected:
    void SetUp() override
    {
        for (const auto& kind : kKinds)
        {
            fake.createIndex("kelto-threatintel-" + kind);
        }
    }

    // The hash is derived from the id: "policy-1" gets "hash-of-policy-1", so an expected hash
    // also shows which document it was read from. The id given here replaces an "id" member of the
    // passed document.
    void addContent(const std::string& kind, const std::string& id, const std::string& space,
                    nlohmann::json document = nlohmann::json::object())
    {
        document["id"] = id;
        fake.addDocument("kelto-threatintel-" + kind,
                         id,
                         {{"space", {{"name", space}, {"hash", {{"sha256", "hash-of-" + id}}}}}, {"document", document}});
    }

    // One policy, two decoders, a filter and a key-value database in "standard", and noise elsewhere.
    void addStandardSpace()
    {
        // Five documents land in "standard" and one decoder in "custom". The order of the calls
        // matters to the paging test, which expects decoder-1 to be the second hit.
        addContent("kvdbs", "kvdb-1", "standard");
        addContent("decoders", "decoder-1", "standard");
        addContent("decoders", "decoder-2", "standard");
        addContent("decoders", "decoder-other", "custom");
        addContent("filters", "filter-1", "standard");
        addContent("policies", "policy-1", "standard", {{"enabled", true}});
    }
};

// Five matching documents at two per page give pages of 2, 2 and 1, hence three searches. The
// decoder of the "custom" space must not show up in the result or in the count.
TEST_F(GatewayPolicyTest, PagesAPolicyOverThreePages)
{
    useMaxHits(2);
    addStandardSpace();
    const auto resources = gateway->getPolicy("standard", std::nullopt);
    ASSERT_TRUE(resources);
    EXPECT_EQ(fake.calls(Route::PitSearch), 3);
    ASSERT_EQ(resources->decoders.size(), 2U);
    EXPECT_EQ(resources->decoders[0].getString("/id"), "decoder-1");
    EXPECT_EQ(resources->decoders[1].getString("/id"), "decoder-2");
    ASSERT_EQ(resources->kvdbs.size(), 1U);
    ASSERT_EQ(resources->filters.size(), 1U);
    EXPECT_TRUE(resources->integrations.empty());
    EXPECT_EQ(resources->policy.getString("/hash"), "hash-of-policy-1");
    EXPECT_EQ(resources->policy.getString("/origin_space"), "standard");
    EXPECT_EQ(resources->policy.getBool("/enabled"), true);

    const auto requests = fake.requests(Route::PitSearch);
    EXPECT_FALSE(requests[0].contains("search_after"));
    // Each further page starts after the sort values of the last hit before it. Page one holds
    // kvdb-1 and decoder-1, so the second request carries decoder-1's values.
    EXPECT_EQ(requests[1]["search_after"], nlohmann::json::parse(R"([1,"decoder-1"])"));
    EXPECT_EQ(requests[0]["size"], 2);
    // The second sort key settles ties in the first. Without a total order, search_after could
    // skip or repeat documents.
    EXPECT_EQ(requests[0]["sort"], nlohmann::json::parse(R"([{"_shard_doc":"asc"},{"_id":"asc"}])"));
    expectPitsReleased();
}

TEST_F(GatewayPolicyTest, StopsAtAnExactTotalAndReadsOnPastALowerBound)
{
    // Four documents fill exactly two pages. A full last page does not by itself show that the
    // download is over, so it is the exact total of 4 that saves a third search.
    useMaxHits(2);
    addContent("decoders", "decoder-1", "standard");
    addContent("decoders", "decoder-2", "standard");
    addContent("filters", "filter-1", "standard");
    addContent("policies", "policy-1", "standard");
    ASSERT_TRUE(gateway->getPolicy("standard", std::nullopt));
    EXPECT_EQ(fake.calls(Route::PitSearch), 2) << "no search after the total is reached";

    // The indexer counts only up to 2: every page is read until a short one.
    fake.capTotalHits(2);
    addContent("kvdbs", "kvdb-1", "standard");
    // Five documents now match while the reported total stays at 2. Stopping at that total would
    // lose three of them, so the download goes on through pages of 2, 2 and 1.
    const auto resources = gateway->getPolicy("standard", std::nullopt);
    ASSERT_TRUE(resources);
    // Two decoders, one filter and one key-value database make 4; the fifth document is the
    // policy, which is held apart from these lists.
    EXPECT_EQ(resources->decoders.size() + resources->filters.size() + resources->kvdbs.size(), 4U);
    // The call counter runs on through the test: two searches from the first download plus three
    // from this one.
    EXPECT_EQ(fake.calls(Route::PitSearch), 5);
    expectPitsReleased();
}

// A space without documents is a normal result here, with empty lists and a null policy, whereas
// getPolicyHashAndEnabled throws for a space that has no policy.
TEST_F(GatewayPolicyTest, AnEmptySpaceGivesEmptyResources)
{
    kitest::LogCapture log;
    const auto resources = gateway->getPolicy("nothing", std::nullopt);
    ASSERT_TRUE(resources);
    EXPECT_TRUE(resources->decoders.empty() && resources->kvdbs.empty() && resources->filters.empty()
                && resources->integrations.empty());
    EXPECT_TRUE(resources->policy.isNull());
    EXPECT_EQ(log.count("[indexer-connector] No more hits retrieved, ending pagination"), 1U);
    expectPitsReleased();
}

TEST_F(GatewayPolicyTest, FailuresReleaseThePointInTime)
{
    useMaxHits(3);
    addStandardSpace();
    // With this second policy the stored documents alone make the download fail, which is what the
    // first case below uses without any scripted reply.
    addContent("policies", "policy-2", "standard");

    // The source carries no "space" member. The case that turns this hit into a policy depends on
    // that to reach the missing hash error.
    const auto hit = [](const std::string& id)
    {
        return nlohmann::json {{"_index", "kelto-threatintel-decoders"},
                               {"_id", id},
                               {"_source", {{"document", {{"id", id}}}}},
                               {"sort", {1, id}}};
    };
    // The total is given separately from the hits, so a reply can promise more documents than it
    // delivers. The relation "eq" marks that total as exact.
    const auto page = [](nlohmann::json hits, int total)
    { return nlohmann::json {{"hits", {{"total", {{"value", total}, {"relation", "eq"}}}, {"hits", hits}}}}.dump(); };

    const std::vector<std::pair<std::function<void()>, std::string>> cases {
        {[] {}, "Multiple policies found for space: standard (expected 1, got 2)"},
        {[&] {
             // Three hits fill a page of three, so the download asks again. The empty second page
             // then ends it at 3 of 5, whereas the next case ends on its first page because one
             // hit is already fewer than three.
             fake.script(Route::PitSearch, 200, page({hit("a"), hit("b"), hit("c")}, 5));
             fake.script(Route::PitSearch, 200, page(nlohmann::json::array(), 5));
         },
         "Policy download for space 'standard' ended after 3 of 5 documents"},
        {[&] { fake.script(Route::PitSearch, 200, page({hit("a")}, 5)); },
         "Policy download for space 'standard' ended after 1 of 5 documents"},
        {[&] {
             auto noSource = hit("a");
             noSource.erase("_source");
             fake.script(Route::PitSearch, 200, page({noSource}, 1));
         },
         "Hit does not contain _source field"},
        {[&] {
             auto noDocument = hit("a");
             noDocument["_source"].erase("document");
             fake.script(Route::PitSearch, 200, page({noDocument}, 1));
         },
         "Source does not contain document field"},
        {[&] {
             auto unknown = hit("a");
             unknown["_index"] = "kelto-threatintel-other";
             fake.script(Route::PitSearch, 200, page({unknown}, 1));
         },
         "Cannot determine resource type from index name: kelto-threatintel-other"},
        {[&] {
             auto policy = hit("a");
             policy["_index"] = "kelto-threatintel-policies";
             fake.script(Route::PitSearch, 200, page({policy}, 1));
         },
         "space.hash.sha256 field not found for policy"},
        {[&] { fake.failNext(Route::PitSearch, 500); }, "injected_failure"},
    };
    // All cases share one fixture, so each failed download must use up its scripted replies and
    // release its point in time, or the next case would see what was left behind.
    for (const auto& [prepare, message] : cases)
    {
        prepare();
        const auto thrown = messageOf([&] { gateway->getPolicy("standard", std::nullopt); });
        // The expected text is searched for inside the message, so added context around it does
        // not break the test.
        EXPECT_NE(thrown.find(message), std::string::npos) << thrown;
        expectPitsReleased();
    }
    EXPECT_EQ(messageOf([&] { gateway->getPolicy("", std::nullopt); }), "Space name cannot be empty");
    expectPitsReleased();
}

TEST_F(GatewayPolicyTest, AConsumerGatesTheDownload)
{
    addStandardSpace();
    addConsumer("content", {{"status", "loading"}});
    // A consumer that is not ready gives an empty optional rather than an exception, so callers
    // can tell "not yet" from a failure.
    EXPECT_FALSE(gateway->getPolicy("standard", "content"));
    EXPECT_FALSE(gateway->getPolicyHashAndEnabled("standard", "content"));
    // One point in time was opened per refused call: the consumer's document is itself read
    // through it. The early return therefore has something to release.
    EXPECT_EQ(fake.requests(Route::PitCreate).size(), 2U);
    expectPitsReleased();

    // A consumer without a document is an error, unlike one whose status is still "loading".
    EXPECT_NE(messageOf([&] { gateway->getPolicy("standard", "absent"); }).find("Consumer document not found in PIT: absent"),
              std::string::npos);
    expectPitsReleased();

    addConsumer("ready", {{"status", "ready"}});
    const auto resources = gateway->getPolicy("standard", "ready");
    ASSERT_TRUE(resources);
    EXPECT_EQ(resources->decoders.size(), 2U);
    expectPitsReleased();
}

TEST_F(GatewayPolicyTest, AFailedPointInTimeDeletionIsOnlyLogged)
{
    addStandardSpace();
    // The deletion is made to fail after the documents were read, so the complete result must
    // still reach the caller. This test has no release check at its end for the same reason.
    fake.failNext(Route::PitDelete, 500);
    kitest::LogCapture log;
    const auto resources = gateway->getPolicy("standard", std::nullopt);
    ASSERT_TRUE(resources);
    EXPECT_EQ(resources->decoders.size(), 2U);
    EXPECT_EQ(log.count("pitGuard(): debug: [indexer-connector] The Point In Time could not be deleted ("), 1U)
        << log.text();
    EXPECT_EQ(log.count("within 5m of the last search that used it; no operator action is needed."), 1U);
}

TEST_F(GatewayPolicyTest, AStopRequestEndsTheDownloadBeforeItsFirstSearch)
{
    addStandardSpace();
    // The request comes before the download, so the stop is noticed ahead of the first search and
    // no page is read.
    gateway->requestShutdown();
    EXPECT_EQ(messageOf([&] { gateway->getPolicy("standard", std::nullopt); }),
              "Shutdown requested during policy retrieval");
    EXPECT_EQ(fake.calls(Route::PitSearch), 0);
    expectPitsReleased();
}

// A policy counts as enabled when its flag is true, its integrations are not empty and its root
// decoder is a non-empty string. A missing, empty or non-text root decoder only turns the result
// to false, while an unusable flag or missing integrations throw.
TEST_F(GatewayPolicyTest, PolicyHashAndEnabled)
{
    struct Case
    {
        nlohmann::json document;
        bool enabled;
    };
    const std::vector<Case> cases {
        {{{"enabled", true}, {"integrations", {"i"}}, {"root_decoder", "d"}}, true},
        {{{"enabled", false}, {"integrations", {"i"}}, {"root_decoder", "d"}}, false},
        {{{"enabled", true}, {"integrations", nlohmann::json::array()}, {"root_decoder", "d"}}, false},
        {{{"enabled", true}, {"integrations", {"i"}}}, false},
        {{{"enabled", true}, {"integrations", {"i"}}, {"root_decoder", ""}}, false},
        {{{"enabled", true}, {"integrations", {"i"}}, {"root_decoder", 3}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Each case gets a space of its own, since the documents pile up in the fake indexer and a
        // second policy in one space would throw.
        const std::string space = "space-" + std::to_string(i);
        addContent("policies", "policy-" + space, space, cases[i].document);
        const auto status = gateway->getPolicyHashAndEnabled(space, std::nullopt);
        ASSERT_TRUE(status);
        // The hash is reported for disabled policies too.
        EXPECT_EQ(status->hash, "hash-of-policy-" + space);
        EXPECT_EQ(status->enabled, cases[i].enabled) << cases[i].document.dump();
    }
    const auto request = fake.requests(Route::Search).back();
    EXPECT_EQ(request["_source"]["includes"],
              nlohmann::json({"space.hash.sha256", "document.enabled", "document.integrations", "document.root_decoder"}));
    // One hit is enough even for finding duplicates, because their number comes from the reported
    // total. The "twice" space below is thus reported as "got 2".
    EXPECT_EQ(request["size"], 1);

    // The text "true" is not accepted as a boolean.
    addContent("policies", "policy-text", "text", {{"enabled", "true"}, {"integrations", {"i"}}});
    EXPECT_EQ(messageOf([&] { gateway->getPolicyHashAndEnabled("text", std::nullopt); }),
              "document.enabled field not found or invalid for space: text");
    addContent("policies", "policy-noint", "noint", {{"enabled", true}});
    EXPECT_EQ(messageOf([&] { gateway->getPolicyHashAndEnabled("noint", std::nullopt); }),
              "document.integrations field not found or invalid for space: noint");
    EXPECT_EQ(messageOf([&] { gateway->getPolicyHashAndEnabled("none", std::nullopt); }),
              "No policy found for space: none");
    addContent("policies", "policy-a", "twice", {{"enabled", true}, {"integrations", {"i"}}});
    addContent("policies", "policy-b", "twice", {{"enabled", true}, {"integrations", {"i"}}});
    EXPECT_EQ(messageOf([&] { gateway->getPolicyHashAndEnabled("twice", std::nullopt); }),
              "Multiple policies found for space: twice (expected 1, got 2)");

    addConsumer("ready", {{"status", "ready"}});
    // Naming a consumer moves the lookup to a point in time, which must be released afterwards.
    // The space "space-0" belongs to the first case, the one that is enabled.
    const auto viaPit = gateway->getPolicyHashAndEnabled("space-0", "ready");
    ASSERT_TRUE(viaPit);
    EXPECT_TRUE(viaPit->enabled);
    expectPitsReleased();
}

TEST_F(GatewayPolicyTest, SpaceExistsIndexExistsAndRemoteSettings)
{
    addContent("policies", "policy-1", "standard");
    EXPECT_TRUE(gateway->spaceExists("standard"));
    EXPECT_FALSE(gateway->spaceExists("custom"));
    EXPECT_EQ(fake.requests(Route::Search).back()["_source"]["includes"], nlohmann::json({"space.name"}));

    // A missing index means false, but the server error further down must throw, so that an outage
    // is not mistaken for missing data.
    EXPECT_FALSE(gateway->iocDataIndexExists());
    fake.createIndex("kelto-threatintel-enrichments");
    EXPECT_TRUE(gateway->iocDataIndexExists());
    // No hits are requested, as the answer depends on the index and not on its documents.
    EXPECT_EQ(fake.requests(Route::Search).back()["size"], 0);
    fake.failNext(Route::Search, 500);
    EXPECT_THROW(gateway->iocDataIndexExists(), IndexerConnectorException);

    fake.createIndex(".kelto-settings");
    // The settings index exists but is empty at this point, and that is an error rather than
    // default settings.
    EXPECT_EQ(messageOf([&] { gateway->getRemoteSettings(); }), "Remote settings document not found");
    fake.addDocument(".kelto-settings", "engine", {{"engine", {{"index_raw_events", true}}}, {"other", 1}});
    // Just the content of "engine" is returned; the neighbouring member "other" is dropped.
    EXPECT_EQ(gateway->getRemoteSettings().str(), R"({"index_raw_events":true})");
    fake.addDocument(".kelto-settings", "engine-2", {{"engine", nlohmann::json::object()}});
    EXPECT_EQ(messageOf([&] { gateway->getRemoteSettings(); }),
              "Multiple remote settings documents found in index .kelto-settings (expected 1, got 2)");
    // The scripted reply hides the two stored documents, which would otherwise fail as duplicates
    // first. Here "engine" is an array, and an object is required.
    fake.script(Route::Search, 200, R"({"hits":{"total":{"value":1},"hits":[{"_source":{"engine":[]}}]}})");
    EXPECT_EQ(messageOf([&] { gateway->getRemoteSettings(); }), "Remote settings _source.engine missing or invalid");
}
