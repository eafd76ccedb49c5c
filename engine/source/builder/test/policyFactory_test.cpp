// Tests of the policy factory: collection and graph errors, order, default parents,
// expression shapes and deep chains.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <defs/definitions.hpp>
#include <testutils/logCapture.hpp>

#include "builders/enrichment/policyTerms.hpp"
#include "builders/stage/fileOutput.hpp"
#include "builders/stage/outputs.hpp"
#include "contentFixture.hpp"
#include "fixture.hpp"
#include "helpers.hpp"
#include "outputDoubles.hpp"
#include "policy/assetBuilder.hpp"
#include "policy/factory.hpp"
#include "policyShape.hpp"
#include "run.hpp"
#include "stages.hpp"

namespace
{
using namespace builder::policy::factory;
using builder::builders::StageBuilder;

// Policies are assembled in an in-memory namespace and taken through the factory's steps:
// collecting assets by stage, linking them into graphs and turning the graphs into one expression.
// The fixture holds the content and the builders, and its helpers each run the steps up to a given
// point, so a test can stop at the one it is about. Tables of broken content pin the exact error
// texts, and printed shapes pin the nesting of the expression. The last test skips the fixture's
// content and feeds a very long chain of decoders straight to the graph step. This text is the
// starting policy, which tests change member by member.
constexpr const char* BASE_POLICY = R"({"enabled": true, "root_decoder": "d-root", "integrations": ["i-one"],
    "filters": [], "enrichments": [], "outputs": [], "origin_space": "prod",
    "index_unclassified_events": false, "index_discarded_events": false})";

// A namespace with a root decoder and one integration, and the builders to build it.
struct FactoryFixture : ContentFixture
{
    // The members used here are declared at the end of the struct but are already built when this
    // body runs. The stages must be registered before any asset is built, because a stage without
    // a builder is an error.
    FactoryFixture()
    {
        registerFakeHelpers(*build.registry);
        registerStages(*build.registry, build.schema);
        build.registry->add<StageBuilder>("outputs", builder::builders::outputsStageBuilder);
        build.registry->add<StageBuilder>("file", builder::builders::getFileOutputBuilder(logManager, {}));
        // Must match the space the tests give to spaceOutput and the origin_space of the base
        // policy.
        build.ctx->context().originSpace = "prod";
        // Only stored here. It becomes part of a policy when an enabled integration lists d-root,
        // which each test does for itself.
        decoder(R"({"name": "decoder/root/0", "id": "d-root", "enabled": true})");
    }

    // The decoders are the inside of a JSON array, quotes included, such as "d-root", "d-a". The
    // extra text goes in after the last member, so it must bring its own leading comma.
    void integrationOf(const char* id, const char* title, const std::string& decoders, const char* extra = "")
    {
        // Doubled braces come out as single ones; the plain {} are filled in order by id, title,
        // decoders and extra.
        const auto document = fmt::format(R"({{"id": "{}", "metadata": {{"title": "{}"}}, "enabled": true,
            "category": "security", "decoders": [{}], "kvdbs": [] {}}})",
                                          id, title, decoders, extra);
        integration(document.c_str());
    }

    // The base policy with some members replaced.
    void policyWith(std::initializer_list<std::pair<const char*, const char*>> members = {})
    {
        // A fresh copy of the base each time, so replacements from one call do not carry over to
        // the next.
        json::Json document(BASE_POLICY);
        for (const auto& [pointer, value] : members)
        {
            // The value is parsed as JSON: null sets a real null, and a text would need quotes of
            // its own.
            document.set(pointer, json::Json(value));
        }
        namespaceStore->upsertPolicy(cm::store::dataType::Policy::fromJson(document));
    }

    // Runs only the collecting step, with a new asset builder for each call. With trace set it
    // collects as a test session does, which leaves out the outputs of the space.
    AssetsByStage assets(bool trace = false)
    {
        auto assetBuilder =
            std::make_shared<builder::policy::AssetBuilder>(build.ctx, std::make_shared<defs::DefinitionsBuilder>());
        const auto ns = reader();
        return buildAssets(ns->getPolicy(), ns, assetBuilder, trace);
    }

    // Runs all three steps. The two enrichment stages are passed in empty, so that they show up as
    // bare nodes and the printed shape holds only what the factory adds.
    std::shared_ptr<base::And> expression(bool trace = false)
    {
        auto graphs = buildGraphs(assets(trace));
        // Becomes the name of the root node, so it has to be set before the expression is built.
        graphs.name = "ns_test";
        return buildExpression(graphs,
                               base::And::create("preEnrichment", {}),
                               base::Chain::create("enrichment", {}),
                               processMetrics().getCounter("factory.prefilter"),
                               processMetrics().getCounter("factory.postfilter"));
    }

    // Gives back the message of the exception or "built", so a case that wrongly succeeds shows up
    // as a plain text mismatch. Something thrown that is not a std::exception passes through to
    // the test.
    std::string error(const std::function<void()>& action)
    {
        try
        {
            action();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "built";
    }

    BuildFixture build;
    std::shared_ptr<RecordingLogManager> logManager = std::make_shared<RecordingLogManager>();
};

// Reads the order list and not the asset map, since the order of collection is what the tests
// compare.
std::vector<std::string> names(const StageAssets& stage)
{
    std::vector<std::string> result;
    for (const auto& name : stage.order)
    {
        result.push_back(name.fullName());
    }
    return result;
}
} // namespace

TEST(PolicyFactory, CollectionErrors)
{
    // Each case breaks one thing and expects the full message. Disabled filters still need a valid
    // type, which three of the cases show. A duplicate output from the space is reported with an
    // empty id, as its document has none.
    const struct
    {
        const char* what;
        // Works on a fixture whose namespace already holds the root decoder, so cases that need
        // another root update it by its id instead of adding it.
        std::function<void(FactoryFixture&)> setup;
        std::string error;
    } cases[] = {
        {"no root", [](FactoryFixture& f)
         {
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith({{"/root_decoder", "null"}});
         },
         "Missing root decoder"},
        {"unknown KVDB", [](FactoryFixture& f)
         {
             f.integration(R"({"id": "i-one", "metadata": {"title": "int-one"}, "enabled": true,
                 "category": "security", "decoders": ["d-root"], "kvdbs": ["k-gone"]})");
             f.policyWith();
         },
         "Failed to load KVDB with UUID 'k-gone' from integration 'i-one': KVDB with UUID 'k-gone' does not exist"},
        {"no enabled member", [](FactoryFixture& f)
         {
             f.decoder(R"({"name": "decoder/a/0", "id": "d-a"})");
             f.integrationOf("i-one", "int-one", R"("d-root", "d-a")");
             f.policyWith();
         },
         "Resource is missing the 'enabled' field"},
        {"root disabled", [](FactoryFixture& f)
         {
             f.namespaceStore->updateResourceByUUID(
                 "d-root", json::Json(R"({"name": "decoder/root/0", "id": "d-root", "enabled": false})"));
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith();
         },
         "The root decoder 'decoder/root/0' [id: 'd-root'] is disabled; enable it before using this policy"},
        {"decoder twice", [](FactoryFixture& f)
         {
             f.decoder(R"({"name": "decoder/a/0", "id": "d-a", "enabled": true})");
             f.integrationOf("i-one", "int-one", R"("d-root", "d-a")");
             f.integrationOf("i-two", "int-two", R"("d-a")");
             f.policyWith({{"/integrations", R"(["i-one", "i-two"])"}});
         },
         "Decoder 'decoder/a/0' [id: 'd-a'] from integration 'int-two' [id: 'i-two'] was already defined by another "
         "integration"},
        {"decoder build", [](FactoryFixture& f)
         {
             f.decoder(R"({"name": "decoder/a/0", "id": "d-a", "enabled": true, "nostage": 1})");
             f.integrationOf("i-one", "int-one", R"("d-root", "d-a")");
             f.policyWith();
         },
         "Error building decoder decoder/a/0 from integration 'int-one': Could not find builder for stage 'nostage'"},
        {"root with parents", [](FactoryFixture& f)
         {
             f.namespaceStore->updateResourceByUUID("d-root", json::Json(R"({"name": "decoder/root/0", "id": "d-root",
                 "enabled": true, "parents": ["decoder/a/0"]})"));
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith();
         },
         "The root decoder 'decoder/root/0' cannot have parents"},
        {"root not collected", [](FactoryFixture& f)
         {
             f.decoder(R"({"name": "decoder/a/0", "id": "d-a", "enabled": true})");
             f.integrationOf("i-one", "int-one", R"("d-a")");
             f.policyWith();
         },
         "The root decoder 'decoder/root/0' [id: 'd-root'] is required by the policy decoders but is not part of its "
         "enabled content; it must be enabled and belong to an enabled integration of the policy"},
        {"filter without type", [](FactoryFixture& f)
         {
             f.filter(R"({"name": "filter/f/0", "id": "f-1", "enabled": false})");
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith({{"/filters", R"(["f-1"])"}});
         },
         "Filter is missing the 'type' field"},
        {"filter type not text", [](FactoryFixture& f)
         {
             f.filter(R"({"name": "filter/f/0", "id": "f-1", "enabled": false, "type": 1})");
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith({{"/filters", R"(["f-1"])"}});
         },
         "Filter 'type' field is not a string"},
        {"disabled filter of unknown type", [](FactoryFixture& f)
         {
             f.filter(R"({"name": "filter/f/0", "id": "f-1", "enabled": false, "type": "Pre-filter"})");
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith({{"/filters", R"(["f-1"])"}});
         },
         "Unknown filter type string: 'Pre-filter'"},
        {"output build", [](FactoryFixture& f)
         {
             f.output(R"({"name": "output/o/0", "id": "o-1", "enabled": true, "outputs": [{"file": 3}]})");
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith({{"/outputs", R"(["o-1"])"}});
         },
         "Error building Output output/o/0: Stage 'outputs' failed to build output 'file': Stage 'file' expects a "
         "string but got 'number'"},
        {"space output with a policy output's name", [](FactoryFixture& f)
         {
             f.output(R"({"name": "output/o/0", "id": "o-1", "enabled": true, "outputs": [{"file": "a"}]})");
             f.spaceOutput("prod", "o.yml", "name: output/o/0\nenabled: true\noutputs:\n  - file: b\n");
             f.integrationOf("i-one", "int-one", R"("d-root")");
             f.policyWith({{"/outputs", R"(["o-1"])"}});
         },
         "Output 'output/o/0' [id: ''] is duplicated"},
    };
    for (const auto& c : cases)
    {
        FactoryFixture fixture;
        // Called outside error(), so an exception from writing the content fails the test instead
        // of being taken for the expected error.
        c.setup(fixture);
        // Only collecting is run, so each of these faults must be found before any graph is built.
        EXPECT_EQ(fixture.error([&] { fixture.assets(); }), c.error) << c.what;
    }
}

TEST(PolicyFactory, GraphErrors)
{
    const struct
    {
        const char* what;
        std::vector<const char*> decoders;
        // A list because a circle may be reported from either of its ends: a -> b -> a and b -> a
        // -> b are both accepted. The other cases have one possible message.
        std::vector<std::string> errors;
    } cases[] = {
        {"missing parent",
         {R"({"name": "decoder/b/0", "id": "d-b", "enabled": true, "parents": ["decoder/gone/0"]})",
          R"({"name": "decoder/c/0", "id": "d-c", "enabled": true, "parents": ["decoder/gone/0"]})"},
         {"Parent 'decoder/gone/0' does not exist, required by [decoder/b/0, decoder/c/0]"}},
        {"two decoders naming each other",
         {R"({"name": "decoder/a/0", "id": "d-a", "enabled": true, "parents": ["decoder/b/0"]})",
          R"({"name": "decoder/b/0", "id": "d-b", "enabled": true, "parents": ["decoder/a/0"]})"},
         {"Circular DecodersTree reference detected: decoder/a/0 -> decoder/b/0 -> decoder/a/0",
          "Circular DecodersTree reference detected: decoder/b/0 -> decoder/a/0 -> decoder/b/0"}},
        {"a decoder naming itself",
         {R"({"name": "decoder/a/0", "id": "d-a", "enabled": true, "parents": ["decoder/a/0"]})"},
         {"Circular DecodersTree reference detected: decoder/a/0 -> decoder/a/0"}},
    };
    for (const auto& c : cases)
    {
        FactoryFixture fixture;
        // Starts with the root, since a policy whose decoders lack it is refused before the graph
        // step is reached.
        std::string ids = R"("d-root")";
        for (const auto* decoder : c.decoders)
        {
            fixture.decoder(decoder);
            // Reads the id out of the document, so that the integration lists what was stored; for
            // two decoders the result is "d-root", "d-a", "d-b".
            ids += ", \"" + json::Json(decoder).getString("/id").value() + "\"";
        }
        fixture.integrationOf("i-one", "int-one", ids);
        fixture.policyWith();
        // Collecting runs inside the same call, so an unexpected collection error would show up
        // here as a message that is not in the list.
        const auto error = fixture.error([&] { buildGraphs(fixture.assets()); });
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << c.what << ": " << error;
    }

    // The only integration is disabled, so no decoder is collected at all. That gives a different
    // error from having decoders without the root.
    FactoryFixture none;
    none.integration(R"({"id": "i-one", "metadata": {"title": "int-one"}, "enabled": false,
        "category": "security", "decoders": ["d-root"], "kvdbs": []})");
    // Enabled on purpose: a filter alone does not make up for the missing decoders.
    none.filter(R"({"name": "filter/f/0", "id": "f-1", "enabled": true, "type": "post-filter"})");
    none.policyWith({{"/filters", R"(["f-1"])"}});
    EXPECT_EQ(none.error([&] { none.expression(); }), "Policy must have at least a decoders");
}

TEST(PolicyFactory, CollectsInOrderAndGivesParentlessDecodersAParent)
{
    FactoryFixture fixture;
    fixture.decoder(R"({"name": "decoder/a/0", "id": "d-a", "enabled": true})");
    fixture.decoder(R"({"name": "decoder/b/0", "id": "d-b", "enabled": true})");
    // The only decoder besides the root's children that names its parent, so the default parent of
    // its integration must not be applied to it.
    fixture.decoder(R"({"name": "decoder/c/0", "id": "d-c", "enabled": true, "parents": ["decoder/a/0"]})");
    fixture.decoder(R"({"name": "decoder/off/0", "id": "d-off", "enabled": false})");
    fixture.decoder(R"({"name": "decoder/x/0", "id": "d-x", "enabled": true})");
    fixture.integrationOf("i-one", "int-one", R"("d-root", "d-a", "d-off")");
    // Here d-b has no parents and takes the integration's default, decoder/a/0, while d-a in the
    // first integration has no such default and falls under the root.
    fixture.integrationOf("i-two", "int-two", R"("d-b", "d-c")", R"(, "default_parent": "d-a")");
    // Lists d-gone, which is not stored. The build still succeeds, so the decoders of a disabled
    // integration are not looked up.
    fixture.integration(R"({"id": "i-off", "metadata": {"title": "int-off"}, "enabled": false,
        "category": "security", "decoders": ["d-x", "d-gone"], "kvdbs": []})");
    fixture.filter(R"({"name": "filter/post/0", "id": "f-post", "enabled": true, "type": "post-filter"})");
    fixture.filter(R"({"name": "filter/pre/0", "id": "f-pre", "enabled": true, "type": "pre-filter"})");
    fixture.filter(R"({"name": "filter/pre2/0", "id": "f-pre2", "enabled": false, "type": "pre-filter"})");
    fixture.output(R"({"name": "output/mine/0", "id": "o-1", "enabled": true, "outputs": [{"file": "mine"}]})");
    // Stored under the space the fixture builds for, and not named in the policy: it joins the
    // outputs only through its space.
    fixture.spaceOutput("prod", "space.yml", "name: output/space/0\nenabled: true\noutputs:\n  - file: space\n");
    // The disabled integration sits between the two enabled ones, and the post-filter comes before
    // the pre-filter, so skipping and sorting by type are both put to the test.
    fixture.policyWith({{"/integrations", R"(["i-one", "i-off", "i-two"])"},
                        {"/filters", R"(["f-post", "f-pre", "f-pre2"])"},
                        {"/outputs", R"(["o-1"])"}});

    // Not const, because the indexing by stage below may insert into the map; the tester's result
    // is const and is read with at().
    auto production = fixture.assets();
    // Follows the integrations as the policy lists them, and the decoders as each integration
    // lists them, without d-off and d-x.
    EXPECT_EQ(names(production[AssetPipelineStage::DECODERS_TREE]),
              (std::vector<std::string> {"decoder/root/0", "decoder/a/0", "decoder/b/0", "decoder/c/0"}));
    const auto& decoders = production[AssetPipelineStage::DECODERS_TREE].assets;
    EXPECT_TRUE(decoders.at("decoder/root/0").parents.empty());
    EXPECT_EQ(decoders.at("decoder/a/0").parents, (std::vector<base::Name> {"decoder/root/0"}));
    EXPECT_EQ(decoders.at("decoder/b/0").parents, (std::vector<base::Name> {"decoder/a/0"})) << "default parent";
    EXPECT_EQ(decoders.at("decoder/c/0").parents, (std::vector<base::Name> {"decoder/a/0"}));
    EXPECT_EQ(names(production[AssetPipelineStage::PRE_FILTERS_TREE]), (std::vector<std::string> {"filter/pre/0"}));
    EXPECT_EQ(names(production[AssetPipelineStage::POST_FILTERS_TREE]), (std::vector<std::string> {"filter/post/0"}));
    // Outputs of the policy come first, those of the space after them.
    EXPECT_EQ(names(production[AssetPipelineStage::OUTPUTS_TREE]),
              (std::vector<std::string> {"output/mine/0", "output/space/0"}));

    const auto tester = fixture.assets(true);
    EXPECT_EQ(names(tester.at(AssetPipelineStage::OUTPUTS_TREE)), (std::vector<std::string> {"output/mine/0"}))
        << "a test session leaves the space's outputs out";
}

// A suite name of its own is needed: GoogleTest does not allow TEST and TEST_F tests to share one.
class PolicyFactoryLog : public testutils::LogCapture
{
};

TEST_F(PolicyFactoryLog, WarnsOnceOfASpaceWithoutOutputs)
{
    FactoryFixture fixture;
    // The policy does name an output, but a disabled one, so the warning must go by what is
    // enabled and not by what is listed.
    fixture.output(R"({"name": "output/off/0", "id": "o-1", "enabled": false, "outputs": [{"file": "a"}]})");
    fixture.integrationOf("i-one", "int-one", R"("d-root")");
    fixture.policyWith({{"/outputs", R"(["o-1"])"}});
    const std::string warning = "Space 'prod' has no enabled output: its events are processed and sent nowhere";
    // The test session comes first and must stay silent, since it leaves out the space's outputs
    // anyway.
    fixture.assets(true);
    EXPECT_EQ(taken().find(warning), std::string::npos);
    fixture.assets();
    const auto logged = taken();
    const auto first = logged.find(warning);
    // Fatal because the next line searches from first + 1: with no hit, npos + 1 wraps to 0 and
    // the second search would start from the beginning again.
    ASSERT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find(warning, first + 1), std::string::npos);
}

TEST(PolicyFactory, ExpressionShapes)
{
    FactoryFixture fixture;
    fixture.decoder(R"({"name": "decoder/a/0", "id": "d-a", "enabled": true})");
    fixture.decoder(R"({"name": "decoder/b/0", "id": "d-b", "enabled": true})");
    // Two parents, so this decoder has to appear below both of them in the expression.
    fixture.decoder(R"({"name": "decoder/c/0", "id": "d-c", "enabled": true, "parents": ["decoder/a/0", "decoder/b/0"]})");
    fixture.filter(R"({"name": "filter/pre/0", "id": "f-pre", "enabled": true, "type": "pre-filter"})");
    fixture.filter(R"({"name": "filter/post/0", "id": "f-post", "enabled": true, "type": "post-filter"})");
    fixture.output(R"({"name": "output/mine/0", "id": "o-1", "enabled": true, "outputs": [{"file": "mine"}]})");
    fixture.integrationOf("i-one", "int-one", R"("d-root", "d-a", "d-b", "d-c")");
    fixture.policyWith({{"/filters", R"(["f-pre", "f-post"])"}, {"/outputs", R"(["o-1"])"}});

    const auto full = fixture.expression();
    // Indentation is depth. A decoder with children becomes a Node that holds the decoder itself
    // and an Or of its children, while one without children stands bare. Each filter phase is an
    // Or whose second operand is the discard term, reached when the first one fails. Outputs sit
    // under a Broadcast and not an Or, so that one output does not keep the next from running.
    EXPECT_EQ(shapeOf(full), R"(And ns_test
  Or Phase1_PreFilterDiscard/wrapper
    Implication Phase1_PreFilters
      Or PreFiltersTree/Input
        Implication filter/pre/0
      Or DecodersTree/Input
        Implication decoder/root/0/Node
          Implication decoder/root/0
          Or decoder/root/0/Children
            Implication decoder/a/0/Node
              Implication decoder/a/0
              Or decoder/a/0/Children
                Implication decoder/c/0
            Implication decoder/b/0/Node
              Implication decoder/b/0
              Or decoder/b/0/Children
                Implication decoder/c/0
    Term Phase1_PreFilterDiscard
  And preEnrichment
  Chain enrichment
  Or Phase3_PostFilterDiscard/wrapper
    Implication Phase3_PostFilters
      Or PostFiltersTree/Input
        Implication filter/post/0
      Broadcast OutputsTree/Input
        Implication output/mine/0
    Term Phase3_PostFilterDiscard
)");
    // The decoder with two parents is one shared node.
    const auto children = [](const base::FormulaPtr& node)
    { return node->getPtr<base::Operation>()->getOperands()[1]->getPtr<base::Operation>()->getOperands(); };
    // From the root: operand 0 is the wrapper of the first phase, its operand 0 the implication of
    // that phase, and operand 1 of that the decoders tree. A change to the shape above changes
    // this path too.
    const auto& decodersTree = full->getOperands()[0]->getPtr<base::Operation>()->getOperands()[0]->getPtr<base::Operation>()->getOperands()[1];
    const auto root = decodersTree->getPtr<base::Operation>()->getOperands()[0];
    // The printed shape cannot tell one shared node from two equal ones, so the pointers are
    // compared: the first child of decoder a against the first child of decoder b.
    EXPECT_EQ(children(children(root)[0])[0], children(children(root)[1])[0]);
}

TEST(PolicyFactory, ReducedExpressions)
{
    const struct
    {
        const char* what;
        const char* filters;
        const char* outputs;
        // The direct operands of the root, in order. A phase without its filter loses the discard
        // wrapper: without a pre-filter the decoders stand in Phase1_Decoders, without a
        // post-filter the outputs tree stands alone, and with neither outputs nor post-filter that
        // last operand is missing.
        std::vector<std::string> operands;
    } cases[] = {
        {"decoders only", "[]", "[]", {"Phase1_Decoders", "preEnrichment", "enrichment"}},
        {"outputs only", "[]", R"(["o-1"])", {"Phase1_Decoders", "preEnrichment", "enrichment", "OutputsTree/Input"}},
        {"post-filters only", R"(["f-post"])", "[]",
         {"Phase1_Decoders", "preEnrichment", "enrichment", "Phase3_PostFilterDiscard/wrapper"}},
        {"pre-filters", R"(["f-pre"])", "[]", {"Phase1_PreFilterDiscard/wrapper", "preEnrichment", "enrichment"}},
    };
    for (const auto& c : cases)
    {
        FactoryFixture fixture;
        // All three assets are stored for each case; the lists in the policy decide which of them
        // take part.
        fixture.filter(R"({"name": "filter/pre/0", "id": "f-pre", "enabled": true, "type": "pre-filter"})");
        fixture.filter(R"({"name": "filter/post/0", "id": "f-post", "enabled": true, "type": "post-filter"})");
        fixture.output(R"({"name": "output/mine/0", "id": "o-1", "enabled": true, "outputs": [{"file": "mine"}]})");
        fixture.integrationOf("i-one", "int-one", R"("d-root")");
        fixture.policyWith({{"/filters", c.filters}, {"/outputs", c.outputs}});
        const auto expression = fixture.expression(true);
        EXPECT_EQ(operandNames(expression), c.operands) << c.what;
        // Made a std::string so that the characters are compared and not two pointers.
        if (std::string(c.what) == "decoders only")
        {
            // Without a pre-filter the first phase is a Chain over the decoders tree, with no
            // implication and no discard term.
            EXPECT_EQ(shapeOf(expression->getOperands()[0]), "Chain Phase1_Decoders\n  Or DecodersTree/Input\n    "
                                                              "Implication decoder/root/0\n");
        }
    }
}

TEST(PolicyFactory, DeepChainsNeedNoDeepStack)
{
    // A chain of decoders as deep as content may make them.
    constexpr int DEPTH = 10000;
    // One term shared by every decoder: only the depth of the tree matters, and it is never run.
    const auto leaf = builder::builders::TransformTerm::create(
        "leaf", [](std::shared_ptr<json::Json> event) { return base::result::makeSuccess(std::move(event)); });
    // Filled by hand, which skips the store and the asset builder and leaves only the graph and
    // tree steps under test.
    StageAssets decoders;
    for (int i = 0; i < DEPTH; ++i)
    {
        base::Name name(fmt::format("decoder/d{}/0", i));
        std::vector<base::Name> parents;
        // The first decoder has no parent and so tops the chain; each later one names the decoder
        // before it, as d1 names d0.
        if (i > 0)
        {
            parents.emplace_back(fmt::format("decoder/d{}/0", i - 1));
        }
        // The name goes into both the order and the map, and a parent is added before its child,
        // as collecting would do.
        decoders.order.push_back(name);
        decoders.assets.emplace(name, builder::policy::Asset {name, leaf, std::move(parents)});
    }
    AssetsByStage assets;
    assets.emplace(AssetPipelineStage::DECODERS_TREE, std::move(decoders));
    const auto graphs = buildGraphs(assets);
    // With 10000 levels, a step that called itself once per level could run out of stack here. The
    // same holds for releasing the tree when the test ends, so simply reaching the end is part of
    // what is checked.
    const auto tree = buildOrTree(graphs.subgraphs.at(AssetPipelineStage::DECODERS_TREE));
    // Only the first decoder is directly under the top, and its name ends in Node because it has a
    // child.
    EXPECT_EQ(operandNames(tree), (std::vector<std::string> {"decoder/d0/0/Node"}));
}
