// Tests of whole policy builds over real services: production delivery and counters,
// and test builds that deliver nowhere.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builderContent.hpp"
#include "policyShape.hpp"
#include "run.hpp"

namespace
{
// Whole policies are built over a set of services and run on events, and what reaches the file
// channels, the fake indexer, the counters and the traces is then compared. The table of events
// below serves both a production build, which must deliver them, and a test build, which must only
// trace them. Two further tests write smaller policies to pin which space name picks the index and
// which category is counted as unclassified. Policies live in inner blocks, so that files and
// documents are read only after the policy is gone. Counters belong to the whole process, so they
// are compared as differences.
struct Delivery
{
    const char* event;
    // Channels that receive it, and the index it goes to ("" for none).
    std::vector<std::string> channels;
    std::string index;
};

// The order matters to both tests that use it: the production test takes the first event to be the
// one with geo data, and the tester test lists its expected traces in this same order.
const Delivery EVENTS[] = {
    {R"({"message": "89.160.20.5 web-01 login"})", {"prod-alerts", "prod-web", "prod-space"}, "kelto-events-v5-web-01"},
    {R"({"message": "10.0.0.2 db-01 login"})", {"prod-alerts", "prod-db", "prod-space"}, "kelto-events-v5-db-01"},
    // Discarded by a decoder, dropped by the post-filter, by the pre-filter.
    {R"({"message": "10.0.0.3 web-01 noise"})", {}, ""},
    {R"({"message": "10.0.0.4 web-01 logout"})", {}, ""},
    {R"({"kelto": {"integration": {"category": "unclassified"}}})", {}, ""},
};

// Kept apart from the events so that a channel is read even if no event names it; its expected
// lines would then be an empty list.
const char* const CHANNELS[] = {"prod-alerts", "prod-web", "prod-db", "prod-space"};

// A name that is not registered reads as 0, so a reading can be taken before the first build that
// creates the counter.
uint64_t counter(const std::string& name)
{
    return processMetrics().exists(name) ? processMetrics().getCounter(name)->get() : 0;
}
} // namespace

TEST(PolicyBuild, ProductionDeliversAndCounts)
{
    BuilderServices services;
    writePolicyContent(services.content);
    const char* const names[] = {"space.prod.events.discarded", "space.prod.events.discarded.prefilter",
                                 "space.prod.events.discarded.postfilter", "space.prod.events.unclassified"};
    // Other tests in the same process may have moved these counters already, so only the
    // difference from this reading means anything.
    std::vector<uint64_t> before;
    for (const auto* name : names)
    {
        before.push_back(counter(name));
    }

    // Both maps are filled from the events as they stand after their runs, so deliveries are
    // checked against the finished event and not against fixed text.
    std::map<std::string, std::vector<std::string>> expectedLines;
    std::map<std::string, std::vector<nlohmann::json>> expectedDocuments;
    {
        // The last argument picks the kind of build: false delivers for real, true only traces.
        const auto policy = services.makeBuilder()->buildPolicy(services.content.id(), false);
        for (const auto& delivery : EVENTS)
        {
            Runner runner(delivery.event);
            runner(policy->expression());
            for (const auto& channel : delivery.channels)
            {
                // Every channel named for an event expects the same line, the whole event as the
                // run left it. With the table above prod-alerts expects two lines, and prod-web
                // and prod-db one each.
                expectedLines[channel].push_back(runner.str());
            }
            // An empty index marks an event that must not be indexed, so it adds no expected
            // document and skips the two checks on the finished event.
            if (!delivery.index.empty())
            {
                // Parsed rather than kept as text, so that the later comparison does not depend on
                // the order of the members.
                expectedDocuments[delivery.index].push_back(nlohmann::json::parse(runner.str()));
                EXPECT_FALSE(runner.event().exists("/_raw")) << "decoder variables are cleaned up";
                EXPECT_EQ(runner.event().getString("/kelto/space/name"), "prod");
            }
        }
        const auto first = nlohmann::json::parse(expectedLines["prod-alerts"].front());
        EXPECT_EQ(first["host"]["name"], "web-host");
        EXPECT_EQ(first["source"]["geo"]["city_name"], "Linkoping") << first.dump();
        // Dropping the policy releases the channels, which write what they hold.
    }
    // Read only after the block above has closed; before that, a channel could still be holding
    // lines not yet in its file.
    for (const auto* channel : CHANNELS)
    {
        EXPECT_EQ(services.channelLines(channel), expectedLines[channel]) << channel;
    }
    // The bindings are named again in the capture list of the lambda because C++17 does not let a
    // lambda capture a structured binding directly.
    for (const auto& [index, documents] : expectedDocuments)
    {
        // Documents reach the indexer apart from the run, so their number is polled for. The check
        // is fatal because comparing contents makes no sense while the number is wrong.
        ASSERT_TRUE(fakeindexer::eventually([&, &index = index, &documents = documents]
                                            { return services.fake.documents(index).size() == documents.size(); }))
            << index;
        std::vector<nlohmann::json> indexed;
        for (const auto& document : services.fake.documents(index))
        {
            indexed.push_back(document.source);
        }
        // Compares order as well as content: documents of one index must arrive in the order their
        // events were run.
        EXPECT_EQ(indexed, documents) << index;
    }
    // In the order of the names: the noise event is discarded by a decoder, the one without a
    // message is dropped by the pre-filter, the logout by the post-filter, and the one without a
    // message also counts as unclassified. The first being 1 and not 3 shows that filter drops are
    // not added to it.
    const uint64_t moved[] = {1, 1, 1, 1};
    for (std::size_t i = 0; i < std::size(names); ++i)
    {
        EXPECT_EQ(counter(names[i]) - before[i], moved[i]) << names[i];
    }
}

TEST(PolicyBuild, TesterDeliversNowhere)
{
    BuilderServices services;
    writePolicyContent(services.content);
    // A space no production build has used: no counter of it may appear.
    services.content.policy(R"({"enabled": true, "root_decoder": "d-root", "integrations": ["i-web", "i-off"],
        "filters": ["f-pre", "f-post"], "enrichments": ["geo", "hash_md5", "nowhere"], "outputs": ["o-all", "o-route"],
        "origin_space": "tester", "index_unclassified_events": false, "index_discarded_events": false})");
    // Taken after the content is written and before the build, so a metric registered by the build
    // or by a run would show up as a larger size.
    const auto metricsBefore = processMetrics().size();
    std::vector<std::vector<std::string>> traces;
    {
        const auto policy = services.makeBuilder()->buildPolicy(services.content.id(), true);
        for (const auto& delivery : EVENTS)
        {
            Runner runner(delivery.event);
            runner(policy->expression());
            // One list per event, each from a new runner, so lines of different events cannot mix.
            traces.push_back(runner.traces);
        }
    }
    EXPECT_EQ(processMetrics().size(), metricsBefore);
    EXPECT_TRUE(std::filesystem::is_empty(services.channels())) << "no channel, no file";
    // The connector is shut down before the bulk calls are counted; counted earlier, a zero might
    // only mean that nothing had been sent yet.
    services.connector->shutdown();
    EXPECT_EQ(services.fake.calls(fakeindexer::Route::Bulk), 0);

    // The steps every event takes before the outputs, then where each one ends.
    const std::vector<std::string> decoded {"message: exists -> Success", "SUCCESS", "SUCCESS", "",
                                            "message: exists -> Success",
                                            "[/message: <source.ip> <agent.name> <event.kind>] -> Success", "SUCCESS",
                                            "host.name: kvdb_lookup(\"hosts\", $agent.name) -> Success",
                                            "_raw: map($message) -> Success", ""};
    // Builds the trace of an event that gets past the decoders: the shared steps, the cleanup, the
    // enrichments, then the given rest. It also serves the logout event, which is enriched before
    // the post-filter drops it.
    const auto kept = [&](const char* geo, std::vector<std::string> rest)
    {
        auto all = decoded;
        for (const auto* line :
             {"event.kind: filter(\"noise\") -> Value missmatch for reference 'event.kind'",
              "Discard_event() -> Success: Event will be indexed (kelto.space.event_discarded=false)", "SUCCESS",
              "cleanupDecoderTemporaryVariables() -> Success: Removed root keys prefixed with '_'", "SUCCESS", geo})
        {
            all.emplace_back(line);
        }
        if (std::string(geo).find("-> Failure") != std::string::npos)
        {
            all.emplace_back("");
        }
        else
        {
            all.emplace_back("SUCCESS");
        }
        // No event carries a file hash, so this enrichment fails for each one that reaches it, and
        // the event still goes on. The third enrichment the policy names, "nowhere", leaves no
        // line at all.
        all.emplace_back("IOC(hash_md5) -> Failure: Source field(s) not found for 'file.md5'");
        all.emplace_back("");
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // Both delivered events share these lines. The index keeps its ${agent.name} placeholder in
    // the trace, so the text is the same for web-01 and db-01.
    const std::vector<std::string> outputs {"SUCCESS",
                                            "write.output(file/tester-alerts) -> Success (not written in a test)",
                                            "write.output(kelto-indexer/kelto-events-v5-${agent.name}) -> Success (not "
                                            "written in a test)",
                                            "SUCCESS"};
    // The routed output stops at its first match, so the web event shows one filter line and the
    // db event a failed one before its own.
    auto web = outputs;
    web.insert(web.end(),
               {"agent.name: filter(\"web-01\") -> Success",
                "write.output(file/tester-web) -> Success (not written in a test)"});
    auto db = outputs;
    db.insert(db.end(), {"agent.name: filter(\"web-01\") -> Value missmatch for reference 'agent.name'",
                         "agent.name: filter(\"db-01\") -> Success",
                         "write.output(file/tester-db) -> Success (not written in a test)"});
    auto login = std::vector<std::string> {"event.kind: filter(\"login\") -> Success", "SUCCESS"};
    auto first = login;
    first.insert(first.end(), web.begin(), web.end());
    auto second = login;
    second.insert(second.end(), db.begin(), db.end());
    // The discarded event leaves the shared path right after decoding: no cleanup, enrichment,
    // post-filter or output line follows.
    auto discarded = decoded;
    discarded.insert(discarded.end(),
                     {"event.kind: filter(\"noise\") -> Success", "SUCCESS",
                      "kelto.space.event_discarded: discard_event -> Success (index_discarded_events=false)", "",
                      "Discard_event() -> Failure: Event won't be indexed (kelto.space.event_discarded=true and "
                      "index_discarded_events=false)"});
    const std::vector<std::vector<std::string>> expected {
        kept("Geo(89.160.20.5)|AS(89.160.20.5) -> Success: Geo and AS enrichment applied for IP at field 'source.ip'",
             first),
        kept("Geo(10.0.0.2)|AS(10.0.0.2) -> Failure: No Geo or AS data found for IP at field 'source.ip'", second),
        discarded,
        kept("Geo(10.0.0.4)|AS(10.0.0.4) -> Failure: No Geo or AS data found for IP at field 'source.ip'",
             {"event.kind: filter(\"login\") -> Value missmatch for reference 'event.kind'"}),
        {"message: exists -> Failure"},
    };
    // Whole lists are compared, so an extra, missing or reordered line fails the test as much as a
    // wrong one.
    EXPECT_EQ(traces, expected);
}

TEST(PolicyBuild, IndexesUnderTheSpaceNameTheEventHoldsThere)
{
    // A decoder rewrites the field before the space term; an output, a post-filter or an
    // enrichment may run between that term and the indexer.
    const char* const indexer = R"~({"name": "output/index/0", "id": "o-index", "enabled": true,
        "outputs": [{"kelto-indexer": {"index": "kelto-events-v5-${kelto.space.name}"}}]})~";
    // The decoder used in every case writes "decoded" into the field, yet no case expects that
    // name: the space term overwrites it with "prod", and only what runs after that term can
    // change it again.
    const struct
    {
        const char* name;
        std::vector<const char*> outputs;
        // Null when the case has no post-filter.
        const char* postFilter;
        // The text of a whole JSON array, brackets included, because it is put into the policy as
        // it stands.
        const char* enrichments;
        const char* event;
        std::string index;
    } cases[] = {
        {"arrives holding it", {indexer}, nullptr, "[]", R"({"kelto": {"space": {"name": "arrived"}}})",
         "kelto-events-v5-prod"},
        {"repeated names", {indexer}, nullptr, "[]",
         R"({"kelto": {"space": {"name": "a", "name": "b"}, "space": {"name": "c"}},
             "kelto": {"space": {"name": "d"}}})",
         "kelto-events-v5-prod"},
        {"not an object", {indexer}, nullptr, "[]", R"({"kelto": {"space": ["x"]}})", "kelto-events-v5-prod"},
        {"rewritten by its own output",
         {R"~({"name": "output/index/0", "id": "o-index", "enabled": true, "map": [{"kelto.space.name": "mapped"}],
              "outputs": [{"kelto-indexer": {"index": "kelto-events-v5-${kelto.space.name}"}}]})~"},
         nullptr, "[]", "{}", "kelto-events-v5-mapped"},
        {"rewritten by an output before it",
         {R"~({"name": "output/before/0", "id": "o-before", "enabled": true,
              "normalize": [{"map": [{"kelto.space.name": "earlier"}]}]})~",
          indexer},
         nullptr, "[]", "{}", "kelto-events-v5-earlier"},
        {"rewritten by a post-filter", {indexer},
         R"~({"name": "filter/post/0", "id": "f-post", "enabled": true, "type": "post-filter",
              "check": [{"message": "exists()"}], "map": [{"kelto.space.name": "filtered"}]})~",
         "[]", R"({"message": "m"})", "kelto-events-v5-filtered"},
        {"after an enrichment", {indexer}, nullptr, R"(["hash_md5"])", "{}", "kelto-events-v5-prod"},
    };
    for (const auto& c : cases)
    {
        // New services for each case: several cases end in kelto-events-v5-prod, and the check
        // below wants exactly one document there.
        BuilderServices services;
        // It has no check, so it accepts any event, even an empty object.
        services.content.decoder(R"~({"name": "decoder/root/0", "id": "d-root", "enabled": true,
            "map": [{"kelto.space.name": "decoded"}]})~");
        services.content.integration(R"~({"id": "i-one", "metadata": {"title": "one"}, "enabled": true,
            "category": "security", "decoders": ["d-root"], "kvdbs": []})~");
        std::string outputs;
        for (const auto* output : c.outputs)
        {
            services.content.output(output);
            const auto id = json::Json(output).getString("/id").value();
            // Quotes each id and puts a comma before all but the first, which gives "o-before",
            // "o-index" for the case with two outputs and keeps their order.
            outputs += (outputs.empty() ? "\"" : ", \"") + id + "\"";
        }
        std::string filters;
        if (c.postFilter != nullptr)
        {
            services.content.filter(c.postFilter);
            filters = "\"f-post\"";
        }
        const auto policy = R"({"enabled": true, "root_decoder": "d-root", "integrations": ["i-one"], "filters": [)"
                            + filters + R"(], "enrichments": )" + c.enrichments + R"(, "outputs": [)" + outputs
                            + R"(], "origin_space": "prod", "index_unclassified_events": false,
                               "index_discarded_events": false})";
        services.content.policy(policy.c_str());
        {
            const auto built = services.makeBuilder()->buildPolicy(services.content.id(), false);
            Runner runner(c.event);
            runner(built->expression());
        }
        // Waits for exactly one document in the expected index; an event sent to another index
        // leaves this at zero until the wait gives up.
        EXPECT_TRUE(fakeindexer::eventually([&] { return services.fake.documents(c.index).size() == 1; }))
            << c.name;
    }
}

TEST(PolicyBuild, CountsTheUnclassifiedEventsByTheCategoryTheyEndWith)
{
    // The category that counts is the one left at the end of the run: a decoder or an output may
    // replace the one that arrived. Where a member is repeated the first one decides, and an event
    // dropped by the pre-filter is counted all the same.
    const struct
    {
        const char* name;
        const char* category;
        // An output that rewrites the category, a pre-filter that drops events without a message.
        bool rewrites;
        bool preFilter;
        const char* event;
        uint64_t counted;
    } cases[] = {
        {"arrives so", "security", false, false, R"({"kelto": {"integration": {"category": "unclassified"}}})", 1},
        {"arrives so, discarded", "security", false, false,
         R"({"kelto": {"space": {"event_discarded": true}, "integration": {"category": "unclassified"}}})", 1},
        {"first category wins", "security", false, false,
         R"({"kelto": {"integration": {"category": "x", "category": "unclassified"}}})", 0},
        {"first integration wins", "security", false, false,
         R"({"kelto": {"integration": {"category": "x"}, "integration": {"category": "unclassified"}}})", 0},
        {"first kelto wins", "security", false, false,
         R"({"kelto": {"integration": {"category": "x"}}, "kelto": {"integration": {"category": "unclassified"}}})", 0},
        {"not an object", "security", false, false, R"({"kelto": {"integration": "unclassified"}})", 0},
        {"decoded so", "unclassified", false, false, R"({"message": "decode"})", 1},
        {"decoded otherwise", "security", false, false,
         R"({"message": "decode", "kelto": {"integration": {"category": "unclassified"}}})", 0},
        {"rewritten by an output", "security", true, false, R"({"message": "decode"})", 1},
        {"dropped by a pre-filter", "security", false, true,
         R"({"kelto": {"integration": {"category": "unclassified"}}})", 1},
    };
    for (const auto& c : cases)
    {
        BuilderServices services;
        // Accepts only the message "decode", so events without it keep the category they arrived
        // with instead of taking the integration's.
        services.content.decoder(R"~({"name": "decoder/root/0", "id": "d-root", "enabled": true,
            "check": [{"message": "decode"}]})~");
        const auto integration = R"~({"id": "i-one", "metadata": {"title": "one"}, "enabled": true, "category": ")~"
                                 + std::string(c.category) + R"~(", "decoders": ["d-root"], "kvdbs": []})~";
        services.content.integration(integration.c_str());
        // Both forms write to the same index; only the first maps the category to "unclassified"
        // on its way out.
        services.content.output(c.rewrites ? R"~({"name": "output/index/0", "id": "o-index", "enabled": true,
            "map": [{"kelto.integration.category": "unclassified"}],
            "outputs": [{"kelto-indexer": {"index": "kelto-events-v5-${kelto.space.name}"}}]})~"
                                           : R"~({"name": "output/index/0", "id": "o-index", "enabled": true,
            "outputs": [{"kelto-indexer": {"index": "kelto-events-v5-${kelto.space.name}"}}]})~");
        // Stored for every case but active only where the policy names it. The text holds exists()
        // followed by a quote, which would end a raw string without the ~ delimiter.
        services.content.filter(R"~({"name": "filter/pre/0", "id": "f-pre", "enabled": true, "type": "pre-filter",
            "check": [{"message": "exists()"}]})~");
        // The std::string around the first piece is needed: adding the conditional literal to a
        // plain literal would be adding two pointers and would not compile.
        const auto policy = std::string(R"({"enabled": true, "root_decoder": "d-root", "integrations": ["i-one"],
            "filters": [)") + (c.preFilter ? R"("f-pre")" : "") + R"(], "enrichments": [], "outputs": ["o-index"],
            "origin_space": "unclassified_count", "index_unclassified_events": false,
            "index_discarded_events": false})";
        services.content.policy(policy.c_str());
        // All cases share this counter, so each takes its own starting value; a space name of its
        // own keeps the other tests here from moving it.
        const auto before = counter("space.unclassified_count.events.unclassified");
        {
            const auto built = services.makeBuilder()->buildPolicy(services.content.id(), false);
            Runner runner(c.event);
            runner(built->expression());
        }
        EXPECT_EQ(counter("space.unclassified_count.events.unclassified") - before, c.counted) << c.name;
    }
}
