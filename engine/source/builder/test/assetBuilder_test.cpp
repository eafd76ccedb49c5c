// Tests of the asset builder with stand-in stages: refusals, conditions, stages and the
// integration automapping.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <defs/definitions.hpp>

#include "fixture.hpp"
#include "policy/assetBuilder.hpp"
#include "run.hpp"

namespace
{
using builder::builders::BuildCtxPtr;
using builder::builders::StageBuilder;
using builder::builders::TransformTerm;
using base::result::makeFailure;
using base::result::makeSuccess;

// Stand-in stages: each logs what it was given and makes a term whose
// effect shows in the event.
class AssetBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value must be a string. It is turned into a pointer once, when the stage is built,
        // so "ok" gives a term that looks for /ok in the events it is run on.
        addStage("check",
                 [](const json::Json& value, const BuildCtxPtr&)
                 {
                     // Holds when the event has the field named by the value.
                     return [field = "/" + value.getString().value()](std::shared_ptr<json::Json> event)
                     {
                         // The lookup comes before the move, because event is empty once it has
                         // been moved from.
                         const bool has = event->exists(field);
                         return base::result::Result(std::move(event), has);
                     };
                 });
        // Ignores its value and holds when the event has /message. What the asset builder hands to
        // this stage is checked through the log, not through the effect on an event.
        addStage("parse",
                 [](const json::Json&, const BuildCtxPtr&)
                 {
                     return [](std::shared_ptr<json::Json> event)
                     {
                         const bool has = event->exists("/message");
                         return base::result::Result(std::move(event), has);
                     };
                 });
        // Writes its value at /mapped/<n>, n counting the writes.
        addStage("map",
                 [](const json::Json& value, const BuildCtxPtr&)
                 {
                     // The capture copies value, so the term does not depend on the document that
                     // was parsed for the build.
                     return [value](std::shared_ptr<json::Json> event)
                     {
                         // Appending rather than setting shows which map stages ran and in what
                         // order: values 1 and then 2 would leave "mapped":[1,2].
                         event->appendJson(value, "/mapped");
                         return makeSuccess(std::move(event));
                     };
                 });
        // Hands the event back unchanged with a failed result, so a test can tell what the asset
        // does about the failure from what the stage itself did.
        addStage("fail",
                 [](const json::Json&, const BuildCtxPtr&)
                 { return [](std::shared_ptr<json::Json> event) { return makeFailure(std::move(event)); }; });
        // Writes what the context says of the asset being built.
        addStage("context",
                 [](const json::Json&, const BuildCtxPtr& ctx)
                 {
                     // The context is read while the stage is built and the text is then fixed.
                     // Later changes to the integration do not alter what the term writes.
                     const auto& context = ctx->context();
                     // Four parts joined by "|", for example "decoder/a/0|apache|1|X". The third
                     // is 1 if the KVDB "k" is available, and 0 both when it is unavailable and
                     // when nothing is known of it. The last is "$x" after the asset's definitions
                     // were applied, so it stays "$x" without a definition of x.
                     const auto text = context.assetName + "|" + context.integrationName + "|"
                                       + std::to_string(ctx->isKvdbAvailable("k").value_or(false)) + "|"
                                       + ctx->definitions().replace("$x");
                     return [text](std::shared_ptr<json::Json> event)
                     {
                         event->setString(text, "/context");
                         return makeSuccess(std::move(event));
                     };
                 });
    }

    // A stage whose term runs makeFn(value, ctx); logs "key:value".
    template<typename MakeFn>
    void addStage(const std::string& key, MakeFn makeFn)
    {
        // The registered function captures this in order to write to the log, so the registry's
        // entries may be called only while the test object lives, even when another context shares
        // the registry.
        fixture.registry->add<StageBuilder>(
            key,
            [this, key, makeFn](const json::Json& value, const BuildCtxPtr& ctx) -> base::FormulaPtr
            {
                // Logged when the stage is built, not when its term runs, so the log gives the
                // build order and holds the value as the asset builder passed it.
                log.push_back(key + ":" + value.str());
                // The prefix sets these terms apart from the operands the asset builder adds
                // itself, such as "AcceptAll" and "Automapping".
                return TransformTerm::create("fake." + key, makeFn(value, ctx));
            });
    }

    // Uses the one assetBuilder of the test, so integration settings made through getContext()
    // carry over from one call to the next until they are changed or cleared.
    builder::policy::Asset build(const std::string& document)
    {
        return assetBuilder(json::Json(document.c_str()));
    }

    // Has to stay declared before assetBuilder, whose initializer reads fixture.ctx: members are
    // initialized in the order of their declaration.
    BuildFixture fixture;
    builder::policy::AssetBuilder assetBuilder {fixture.ctx, std::make_shared<defs::DefinitionsBuilder>()};
    // Grows over the builds of one test and is not cleared between them, so a test that compares
    // the whole log should build once.
    std::vector<std::string> log;
};
} // namespace

// The rows also pin how keys are read. "name" has to come first, and "parents" after a stage, or a
// second "id", is looked up as a stage and refused. "type" is special only in a filter with a full
// three-part name: "filter/f" gets the stage error instead. The key "parser" is reported as a
// parse stage without its field.
TEST_F(AssetBuilderTest, RefusedDocuments)
{
    const struct
    {
        const char* document;
        const char* error;
    } cases[] = {
        {R"([])", "Document is not an object"},
        {R"({})", "Document is empty"},
        {R"({"id": 1, "name": "decoder/a/0"})", "Expected 'name' key in asset document but got 'id'"},
        {R"({"name": 1})", "Expected 'name' to be a 'string' but got 'number'"},
        {R"({"name": "decoder/a b/0"})", "Invalid name 'decoder/a b/0': Invalid resource name: 'decoder/a b/0'"},
        {R"({"name": "filter/f/0"})", "Filter is missing the 'type' field"},
        {R"({"name": "filter/f/0", "type": 5})", "Filter 'type' field is not a string"},
        {R"({"name": "filter/f/0", "type": "prefilter"})", "Unknown filter type string: 'prefilter'"},
        {R"({"name": "filter/f", "type": "pre-filter"})", "Could not find builder for stage 'type'"},
        {R"({"name": "decoder/a/0", "type": "pre-filter"})", "Could not find builder for stage 'type'"},
        {R"({"name": "decoder/a/0", "parents": {}})", "Expected 'parents' to be an 'array' but got 'object'"},
        {R"({"name": "decoder/a/0", "parents": [1]})", "Found non-string value 'number' in 'parents'"},
        {R"({"name": "decoder/a/0", "parents": ["a b"]})", "Invalid parent name 'a b': Invalid resource name: 'a b'"},
        {R"({"name": "decoder/a/0", "parents": ["decoder/p/0", "decoder/p/0"]})",
         "Parent 'decoder/p/0' is duplicated"},
        {R"({"name": "decoder/a/0", "map": 1, "parents": []})", "Could not find builder for stage 'parents'"},
        {R"({"name": "decoder/a/0", "id": 1, "id": 2})", "Could not find builder for stage 'id'"},
        {R"({"name": "decoder/a/0", "name": "decoder/a/0"})", "Could not find builder for stage 'name'"},
        {R"({"name": "decoder/a/0", "unknown": 1})", "Could not find builder for stage 'unknown'"},
        {R"({"name": "filter/f/0", "type": "pre-filter", "parse|message": []})",
         "Stage parse is only supported for decoder assets"},
        {R"({"name": "decoder/a/0", "parse": ["x"]})", "Stage parse: needs the character '|' to indicate the field"},
        {R"({"name": "decoder/a/0", "parser": ["x"]})", "Stage parse: needs the character '|' to indicate the field"},
        {R"({"name": "decoder/a/0", "parse|a..b": ["x"]})",
         "Stage parse: Could not get field: DotPath cannot have empty parts"},
        {R"({"name": "decoder/a/0", "parse|m": ["x", 1]})",
         "Stage parse: Expected array of strings but found value of type 'number'"},
    };
    for (const auto& c : cases)
    {
        // The build sits in a lambda so that the matcher makes the call and can catch the
        // exception. The document is printed on a mismatch, since the rows share this line.
        EXPECT_THAT([&] { build(c.document); }, throwsMessage(c.error)) << c.document;
    }
    // The builder's own context is not touched by a failed build.
    EXPECT_EQ(fixture.ctx->context().assetName, "decoder/test/0");
}

TEST_F(AssetBuilderTest, MembersLandInConditionAndStages)
{
    // "check" and "parse|a.b" stand before the first "map" and go to the condition. "map" and
    // everything that follows it go to the stages, so the second "check" becomes a stage although
    // its key is the same.
    const auto asset = build(R"({"name": "decoder/a/0", "metadata": {"x": 1}, "enabled": false,
                                 "parents": ["decoder/p/0", "decoder/q/0"], "id": 7,
                                 "check": "ok", "parse|a.b": ["p1", "p2"], "map": 1, "check": "later",
                                 "definitions": {"x": "X"}})");
    EXPECT_EQ(asset.name.fullName(), "decoder/a/0");
    ASSERT_EQ(asset.parents.size(), 2u);
    EXPECT_EQ(asset.parents[1].fullName(), "decoder/q/0");

    const auto& expression = asset.expression;
    // The asset is an implication named after the asset, with the condition as its first operand
    // and the stages as its second. The lookups by index below rely on that order.
    EXPECT_TRUE(expression->isImplication());
    EXPECT_EQ(expression->getName(), "decoder/a/0");
    EXPECT_EQ(operandNames(expression), (std::vector<std::string> {"condition", "stages"}));
    const auto& operands = expression->getPtr<base::Operation>()->getOperands();
    // "AcceptAll" closes the condition after the stages taken from the document, just as
    // "Automapping" closes the stages of a decoder.
    EXPECT_EQ(operandNames(operands[0]), (std::vector<std::string> {"fake.check", "fake.parse", "AcceptAll"}));
    EXPECT_EQ(operandNames(operands[1]), (std::vector<std::string> {"fake.map", "fake.check", "Automapping"}));
    // The parse member reaches the parse stage as alternatives, the dotted field kept as one key.
    EXPECT_EQ(log, (std::vector<std::string> {R"(check:"ok")", R"(parse:[{"a.b":"p1"},{"a.b":"p2"}])", "map:1",
                                              R"(check:"later")"}));
}

TEST_F(AssetBuilderTest, ConditionGatesStagesAndDecidesTheOutcome)
{
    // "map" appears twice on purpose, once on either side of "fail". The document has to keep
    // repeated keys and their order for this to work.
    const auto expression =
        build(R"({"name": "decoder/a/0", "check": "ok", "map": 1, "fail": 0, "map": 2})").expression;

    // The event has no "ok", so the check fails. The map stages are not reached, the event stays
    // as it was, and the asset reports failure.
    Runner failsCheck(R"({"other": 1})");
    EXPECT_FALSE(failsCheck(expression));
    EXPECT_EQ(failsCheck.str(), R"({"other":1})");

    // A failing stage stops the later ones and the automapping; the asset still holds.
    Runner passes(R"({"ok": 1})");
    // The check holds and the first map writes 1, then "fail" ends the stages. The 2 is missing
    // and so is the integration stamp, yet the result is true because the condition alone decides
    // it.
    EXPECT_TRUE(passes(expression));
    EXPECT_EQ(passes.str(), R"({"ok":1,"mapped":[1]})");
}

// A test session reads an asset's success from the "SUCCESS" of its traced
// build; an untraced build makes no text at all.
TEST_F(AssetBuilderTest, OnlyATracedBuildSaysSuccess)
{
    BuildFixture tracedFixture(true);
    tracedFixture.ctx->setRegistry(fixture.registry);
    builder::policy::AssetBuilder traced {tracedFixture.ctx, std::make_shared<defs::DefinitionsBuilder>()};
    const struct
    {
        // A reference, so both builders have to outlive the table. The rows differ in which
        // builder they use and are otherwise the same three documents.
        builder::policy::AssetBuilder& builder;
        const char* document;
        // Untraced rows expect no entries. In the traced ones the extra empty entry shows up just
        // where the automapping is reached: not after a failed stage, and not for a filter.
        std::vector<std::string> traces;
    } cases[] = {
        {assetBuilder, R"({"name": "decoder/a/0", "check": "ok", "map": 1})", {}},
        {assetBuilder, R"({"name": "decoder/a/0", "check": "ok", "fail": 0})", {}},
        {assetBuilder, R"({"name": "filter/f/0", "type": "post-filter", "map": 1})", {}},
        {traced, R"({"name": "decoder/a/0", "check": "ok", "map": 1})", {"SUCCESS", ""}},
        {traced, R"({"name": "decoder/a/0", "check": "ok", "fail": 0})", {"SUCCESS"}},
        {traced, R"({"name": "filter/f/0", "type": "post-filter", "map": 1})", {"SUCCESS"}},
    };
    for (const auto& c : cases)
    {
        Runner runner(R"({"ok": 1})");
        EXPECT_TRUE(runner(c.builder(json::Json(c.document)).expression)) << c.document;
        EXPECT_EQ(runner.traces, c.traces) << c.document;
    }
}

TEST_F(AssetBuilderTest, DecoderAutomapsItsIntegration)
{
    // Set before the build, because a decoder takes the integration it is built under. The assets
    // built after clearIntegrationContext() below show the opposite case.
    assetBuilder.getContext().integrationName = "apache";
    assetBuilder.getContext().integrationCategory = "web";
    // Makes "k" available, which is where the 1 in the context text of decoder/a/0 comes from.
    assetBuilder.setIntegrationKvdbs({{"k", true}});
    const auto decoder = build(R"({"name": "decoder/a/0", "context": 0, "definitions": {"x": "X"}})").expression;
    const auto bare = build(R"({"name": "decoder/b/0"})").expression;
    assetBuilder.clearIntegrationContext();
    const auto outside = build(R"({"name": "decoder/c/0"})").expression;
    // Built after the clear and without definitions, so its text has an empty integration, 0 for
    // the KVDB and an unreplaced "$x".
    const auto filter = build(R"({"name": "filter/f/0", "type": "post-filter", "context": 0})").expression;

    EXPECT_EQ(operandNames(bare->getPtr<base::Operation>()->getOperands()[1]),
              (std::vector<std::string> {"Automapping"}));

    // "decoders" starts as a string. The first decoder's stamp has to replace it with an array, to
    // which the others then append.
    Runner runner(R"({"kelto": {"integration": {"decoders": "not an array"}}})");
    runner(decoder);
    runner(bare);
    // This decoder has no integration but is still stamped: it overwrites the category and the
    // name with empty strings and appends its own name. The stamps of the two before it remain
    // visible only in "decoders".
    runner(outside);
    EXPECT_EQ(runner.event(), json::Json(R"({"kelto": {"integration": {"decoders": ["decoder/a/0", "decoder/b/0",
                                               "decoder/c/0"], "category": "", "name": ""}},
                                             "context": "decoder/a/0|apache|1|X"})"));

    // Definitions and the asset name stay with their asset; a filter is not automapped.
    Runner filtered;
    filtered(filter);
    EXPECT_EQ(filtered.str(), R"({"context":"filter/f/0||0|$x"})");
    EXPECT_EQ(fixture.ctx->context().assetName, "decoder/test/0");
}

// The stamp lands where the writes of the category, the name and the decoder
// from the root would put it, byte for byte, whatever the event held there.
TEST_F(AssetBuilderTest, AutomappingWritesWhatTheWritesFromTheRootWrite)
{
    assetBuilder.getContext().integrationName = "apache";
    assetBuilder.getContext().integrationCategory = "web";
    const auto decoder = build(R"({"name": "decoder/a/0"})").expression;
    // The starting events cover flat values where an object is needed, members that are missing,
    // in another order, repeated or of the wrong type, near misses such as "apach" and "nam", and
    // a stamp that is already in place.
    for (const char* start : {R"({"kelto":"flat","after":1})",
                              R"({"kelto":[1]})",
                              R"({"kelto":{"integration":"flat"}})",
                              R"({"kelto":{"other":{}},"a":1})",
                              R"({"kelto":{"integration":{"name":"old","x":1,"decoders":["p"],"category":{"a":1}}}})",
                              R"({"kelto":{"integration":{"category":1,"category":2,"decoders":null}}})",
                              R"({"kelto":{"integration":{}}})",
                              R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["p"]}}})",
                              R"({"kelto":{"integration":{"name":"apache","category":"web","category":"x"}}})",
                              R"({"kelto":{"integration":{"category":["web"],"name":"apach"}}})",
                              R"({"kelto":{"integration":{"category":"x","name":"apache","decoders":"p","name":1}}})",
                              R"({"kelto":{"integration":{"category":"web","nam":"apache","decoders":[]}}})"})
    {
        json::Json expected(start);
        // The order of these three writes matters, because members that are missing are added in
        // this order: an empty "integration" ends up as category, name, decoders.
        expected.set("/kelto/integration/category", json::Json(R"("web")"));
        expected.set("/kelto/integration/name", json::Json(R"("apache")"));
        expected.appendString("decoder/a/0", "/kelto/integration/decoders");
        Runner runner(start);
        runner(decoder);
        // Compared as text, so the order of members and repeated keys count as well as the values.
        EXPECT_EQ(runner.str(), expected.str()) << start;
    }
}

// Decoders built one after another share what their integration writes; the
// next integration, or the same name in another category, gets its own.
TEST_F(AssetBuilderTest, EachDecoderStampsTheIntegrationItWasBuiltIn)
{
    // Sets both names before building, so no call depends on what the one before it left behind.
    const auto builtIn = [this](const char* integration, const char* category, const char* decoder)
    {
        assetBuilder.getContext().integrationName = integration;
        assetBuilder.getContext().integrationCategory = category;
        return build(std::string(R"({"name": ")") + decoder + R"("})").expression;
    };
    // Neighbours differ in one respect at a time: b repeats the pair of a, c changes the category,
    // d changes the name. e returns to the first pair after others came between, so what was kept
    // for the previous pair must not be used for it.
    const auto a = builtIn("apache", "web", "decoder/a/0");
    const auto b = builtIn("apache", "web", "decoder/b/0");
    const auto c = builtIn("apache", "proxy", "decoder/c/0");
    const auto d = builtIn("nginx", "proxy", "decoder/d/0");
    const auto e = builtIn("apache", "web", "decoder/e/0");
    const struct
    {
        base::FormulaPtr decoder;
        const char* written;
    } cases[] = {
        {a, R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["decoder/a/0"]}}})"},
        {b, R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["decoder/b/0"]}}})"},
        {c, R"({"kelto":{"integration":{"category":"proxy","name":"apache","decoders":["decoder/c/0"]}}})"},
        {d, R"({"kelto":{"integration":{"category":"proxy","name":"nginx","decoders":["decoder/d/0"]}}})"},
        {e, R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["decoder/e/0"]}}})"},
    };
    for (const auto& c : cases)
    {
        // A new event for each decoder shows its stamp alone, without names left by another one.
        Runner runner;
        runner(c.decoder);
        EXPECT_EQ(runner.str(), c.written);
    }
    // Decoders after the first append into the room its stamp leaves, and past it.
    Runner three;
    three(a);
    three(b);
    three(e);
    EXPECT_EQ(three.str(),
              R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["decoder/a/0","decoder/b/0",)"
              R"("decoder/e/0"]}}})");

    // On one event, a later decoder rewrites what differs and appends its name.
    const struct
    {
        // The decoders run in this order on one event. For a, c, d the category goes from web to
        // proxy with c and the name from apache to nginx with d, while "decoders" collects the
        // three names.
        std::vector<base::FormulaPtr> decoders;
        const char* written;
    } runs[] = {
        {{a, b},
         R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["decoder/a/0","decoder/b/0"]}}})"},
        {{a, c, d},
         R"({"kelto":{"integration":{"category":"proxy","name":"nginx","decoders":["decoder/a/0","decoder/c/0",)"
         R"("decoder/d/0"]}}})"},
        {{d, e},
         R"({"kelto":{"integration":{"category":"web","name":"apache","decoders":["decoder/d/0","decoder/e/0"]}}})"},
    };
    for (const auto& run : runs)
    {
        Runner runner;
        for (const auto& decoder : run.decoders)
        {
            runner(decoder);
        }
        EXPECT_EQ(runner.str(), run.written);
    }
}
