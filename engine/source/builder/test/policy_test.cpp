// Tests of the built policy: name, hash, assets, shape and counters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <defs/definitions.hpp>

#include "builders/stage/fileOutput.hpp"
#include "builders/stage/outputs.hpp"
#include "contentFixture.hpp"
#include "fixture.hpp"
#include "helpers.hpp"
#include "outputDoubles.hpp"
#include "policy/policy.hpp"
#include "policyShape.hpp"
#include "run.hpp"
#include "stages.hpp"

namespace
{
using builder::builders::EnrichmentBuilder;
using builder::builders::StageBuilder;

// A namespace of one integration with the root decoder and a decoder that marks
// events, an output and a space output; enrichments "mark" (and "twice").
struct PolicyFixture : ContentFixture
{
    // `extra` is pasted raw behind the last member of the policy JSON, so it is either empty or
    // starts with its own comma, as in `, "hash": "abc123"`.
    explicit PolicyFixture(const char* ns = "ns_test", const char* space = "prod", const char* extra = "")
        : ContentFixture(ns)
    {
        processMetrics();
        registerFakeHelpers(*build.registry);
        registerStages(*build.registry, build.schema);
        build.registry->add<StageBuilder>("outputs", builder::builders::outputsStageBuilder);
        build.registry->add<StageBuilder>("file", builder::builders::getFileOutputBuilder(logManager, {}));
        // The builder receives the trace flag and the term captures it, so each event records
        // under "/marks" which kind of build ran it.
        build.registry->add<EnrichmentBuilder>(
            "mark",
            [](bool trace)
            {
                auto term = builder::builders::TransformTerm::create(
                    "enrichment/Mark",
                    [trace](std::shared_ptr<json::Json> event)
                    {
                        event->appendString(trace ? "traced" : "plain", "/marks");
                        return base::result::makeSuccess(std::move(event));
                    });
                // The second half of the pair is the name under which the enrichment shows up
                // among the policy's assets.
                return std::pair<base::FormulaPtr, std::string> {term, "enrichment/Mark"};
            });

        // The two decoders form a gate: only an event with n equal to 1 passes the root, and only
        // then is the web decoder tried, which needs a equal to "web" and sets b to "seen".
        decoder(R"({"name": "decoder/root/0", "id": "d-root", "enabled": true, "check": [{"n": 1}]})");
        decoder(R"({"name": "decoder/web/0", "id": "d-web", "enabled": true, "check": [{"a": "web"}],
                    "map": [{"b": "seen"}]})");
        integration(R"({"id": "i-one", "metadata": {"title": "int-one"}, "enabled": true, "category": "security",
                        "decoders": ["d-root", "d-web"], "kvdbs": []})");
        output(R"({"name": "output/mine/0", "id": "o-1", "enabled": true, "outputs": [{"file": "mine"}]})");
        spaceOutput(space, "space.yml", "name: output/space/0\nenabled: true\noutputs:\n  - file: space\n");
        // "nowhere" has no registered builder and "mark" is listed twice: the expected shape holds
        // two Mark terms and nothing for "nowhere". The policy is also marked disabled, yet it is
        // built all the same. Doubled braces are literal braces to fmt.
        policy(fmt::format(R"({{"enabled": false, "root_decoder": "d-root", "integrations": ["i-one"], "filters": [],
            "enrichments": ["mark", "nowhere", "mark"], "outputs": ["o-1"], "origin_space": "{}",
            "index_unclassified_events": false, "index_discarded_events": false {}}})",
                           space, extra)
                   .c_str());
    }

    // Each call builds a new policy over the same store, registry and log manager, so a test can
    // compare builds and see what they share.
    std::shared_ptr<builder::policy::Policy> make(bool trace)
    {
        return std::make_shared<builder::policy::Policy>(
            id(), store, std::make_shared<defs::DefinitionsBuilder>(), build.registry, build.schema,
            build.allowedFields, trace);
    }

    BuildFixture build;
    // Kept as a member because the file stage writes through it, and the tests read the written
    // lines back from it.
    std::shared_ptr<RecordingLogManager> logManager = std::make_shared<RecordingLogManager>();
};

// An unordered set has no fixed iteration order, so the names are sorted before they are compared
// with a literal list.
std::vector<std::string> sortedNames(const std::unordered_set<base::Name>& names)
{
    std::vector<std::string> result;
    for (const auto& name : names)
    {
        result.push_back(name.fullName());
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Suffixes only: the full metric name puts the space in front, as in
// "space.counted.events.discarded".
const char* const COUNTERS[] = {"events.discarded", "events.discarded.prefilter", "events.discarded.postfilter",
                                "events.unclassified"};
} // namespace

TEST(Policy, NameHashAssetsAndShape)
{
    PolicyFixture fixture("ns_test", "prod", R"(, "hash": "abc123")");
    const auto production = fixture.make(false);
    EXPECT_EQ(production->name(), base::Name("ns_test"));
    EXPECT_EQ(production->hash(), "abc123");
    // The cleanup, origin space and discard filter assets come from the build, not from the policy
    // document. The repeated "mark" counts once, since assets are a set.
    EXPECT_EQ(sortedNames(production->assets()),
              (std::vector<std::string> {"cleanup/DecoderTemporaryVariables", "decoder/root/0", "decoder/web/0",
                                         "enrichment/Mark", "enrichment/OriginSpace", "filter/DiscardedEvents",
                                         "output/mine/0", "output/space/0"}));
    // The outer Chain runs its last term even when the And before it stops early. The decoders sit
    // in a Chain too, so an event that no decoder takes still goes on to enrichment and outputs.
    // The web decoder hangs under the root although its document names no parent.
    EXPECT_EQ(shapeOf(production->expression()), R"(Chain policy_with_post_unclassified
  And ns_test
    Chain Phase1_Decoders
      Or DecodersTree/Input
        Implication decoder/root/0/Node
          Implication decoder/root/0
          Or decoder/root/0/Children
            Implication decoder/web/0
    Term preEnrichment
    Chain enrichment
      Term enrichment/Mark
      Term enrichment/Mark
    Broadcast OutputsTree/Input
      Implication output/mine/0
      Implication output/space/0
  Term postOutputUnclassified
)");
    EXPECT_THROW(
        {
            try
            {
                // The inner catch checks the text and rethrows, because EXPECT_THROW sees only the
                // type of what leaves the block.
                production->getGraphStr();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Not implemented");
                throw;
            }
        },
        std::runtime_error);

    const auto tester = fixture.make(true);
    EXPECT_EQ(tester->hash(), "abc123");
    // A trace build leaves out the space output: "output/space/0" is the one name missing compared
    // with the production list.
    EXPECT_EQ(sortedNames(tester->assets()),
              (std::vector<std::string> {"cleanup/DecoderTemporaryVariables", "decoder/root/0", "decoder/web/0",
                                         "enrichment/Mark", "enrichment/OriginSpace", "filter/DiscardedEvents",
                                         "output/mine/0"}));
    // The space stamp is never traced; the others are.
    const auto& pre = tester->expression()->getPtr<base::Operation>()->getOperands()[0]->getPtr<base::Operation>()->getOperands()[1];
    // Operand 0 of the outer Chain is the And of the namespace, and its operand 1 is the
    // pre-enrichment. Production has a single Term there, while the trace build keeps each step
    // apart. The cleanup step is present although this policy does not set
    // "cleanup_decoder_variables".
    EXPECT_EQ(shapeOf(pre), R"(And preEnrichment
  Term enrichment/OriginSpace
  Implication filter/DiscardedEvents
    Term filter/DiscardedEvents
    Term AcceptAll
  Implication cleanup/DecoderTemporaryVariables
    Term cleanup/DecoderTemporaryVariables
    Term AcceptAll
)");
    EXPECT_TRUE(fixture.make(false)->hash() == "abc123");
}

TEST(Policy, NamespaceWithoutHash)
{
    PolicyFixture fixture("other_ns");
    const auto policy = fixture.make(true);
    EXPECT_EQ(policy->hash(), "");
    EXPECT_EQ(operandNames(policy->expression()), (std::vector<std::string> {"other_ns", "postOutputUnclassified"}));
}

TEST(Policy, ProductionCountersAreSharedAndTraceCountersDetached)
{
    // Counter names carry the space, so this test uses a space name of its own: a production build
    // for the same space elsewhere would break the checks below that the counters do not exist.
    // For the same reason the trace policy is built before the production ones.
    PolicyFixture fixture("ns_test", "counted", R"(, "cleanup_decoder_variables": true)");
    const auto tester = fixture.make(true);
    for (const auto* counter : COUNTERS)
    {
        EXPECT_FALSE(processMetrics().exists(fmt::format("space.counted.{}", counter))) << counter;
    }
    Runner traced(R"({"kelto": {"integration": {"category": "unclassified"}}})");
    EXPECT_TRUE(traced(tester->expression()));
    EXPECT_EQ(traced.event().getString("/kelto/space/name"), "counted");
    // Running the trace policy on an unclassified event must not create the counter either, not
    // just building it.
    EXPECT_FALSE(processMetrics().exists("space.counted.events.unclassified"));

    const auto first = fixture.make(false);
    const auto second = fixture.make(false);
    // The size is taken after production builds have registered their counters, so that only an
    // addition by the third build could change it.
    const auto before = processMetrics().size();
    fixture.make(false);
    EXPECT_EQ(processMetrics().size(), before) << "rebuilding registers nothing new";
    for (const auto* counter : COUNTERS)
    {
        EXPECT_TRUE(processMetrics().exists(fmt::format("space.counted.{}", counter))) << counter;
    }

    const auto count = [](const char* name)
    { return processMetrics().getCounter(fmt::format("space.counted.{}", name))->get(); };
    for (const auto& policy : {first, second})
    {
        // No decoder takes the first event: it keeps the category it came with.
        Runner unclassified(R"({"a": "web", "_tmp": 1, "kelto": {"integration": {"category": "unclassified"}}})");
        // A Chain answers true whatever its operands do, so this shows only that the run finished;
        // the checks on the event carry the result. Without n the root decoder fails, so the web
        // decoder is not reached even though a is "web", and b stays absent.
        EXPECT_TRUE(unclassified(policy->expression()));
        EXPECT_FALSE(unclassified.event().exists("/_tmp"));
        EXPECT_FALSE(unclassified.event().exists("/b"));
        // Both decoders take this event, and the integration's category replaces "unclassified",
        // so it does not add to the unclassified counter.
        Runner classified(R"({"n": 1, "a": "web", "kelto": {"integration": {"category": "unclassified"}}})");
        EXPECT_TRUE(classified(policy->expression()));
        EXPECT_EQ(classified.event().getString("/b"), "seen");
        EXPECT_EQ(classified.event().getString("/kelto/integration/category"), "security");
    }
    // One unclassified event in each of the two policies gives 2, which holds only if both count
    // into the same counter.
    EXPECT_EQ(count("events.unclassified"), 2U);
    EXPECT_EQ(count("events.discarded"), 0U);
    // Two policies with two events each make 4 lines: the unclassified event reaches the file
    // outputs too, although "index_unclassified_events" is false. Writers are keyed by space and
    // file name.
    EXPECT_EQ(fixture.logManager->writers.at("counted-mine")->lines.size(), 4U);
    EXPECT_EQ(fixture.logManager->writers.at("counted-space")->lines.size(), 4U);
}
