// Tests of check lists, check expressions and map objects and arrays built with the
// service-free helpers.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <defs/definitions.hpp>

#include "builders/helpers/registration.hpp"
#include "builders/operationTerm.hpp"
#include "builders/stage/check.hpp"
#include "builders/stage/map.hpp"
#include "helperFixture.hpp"
#include "run.hpp"

using namespace helpertest;

namespace
{
// Stages as assets write them, built with every helper that needs no service.
class FilterStages : public ::testing::Test
{
protected:
    // The stages read the registry and the definitions from the context while they are built, so
    // both are set before a test calls check() or map().
    void SetUp() override
    {
        auto registry = std::make_shared<builder::RegistryType>();
        registerTransformationHelpers(*registry);
        // Filters and transformations share one registry. That lets a helper used in the wrong
        // stage be found and refused for its kind, as HelperKindsPerStage expects.
        registerFilterHelpers(*registry);
        fixture.ctx->setRegistry(registry);
        fixture.ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json(R"({"net": "10.0.0.0/8"})")));
    }

    // The JSON may be an array, giving a check list, or a single string, giving a check
    // expression. Build errors pass through to the caller.
    base::FormulaPtr check(const char* definition) { return checkStageBuilder(json::Json(definition), fixture.ctx); }
    base::FormulaPtr map(const char* definition) { return mapStageBuilder(json::Json(definition), fixture.ctx); }

    // Tracing is on, so the runners collect a text for each term that ran.
    HelperFixture fixture {true};
};
} // namespace

TEST_F(FilterStages, CheckList)
{
    // Covers each way to write a condition: a literal, a reference, a helper call, an array and an
    // object. The ~ in the raw string delimiter is needed because a helper call ends in )" and
    // would close a plain raw string.
    const auto stage = check(R"~([
        {"_kind": "login"},
        {"_count": 3},
        {"_user": "$_who"},
        {"_src": "in_cidr($net, 192.168.0.0/16)"},
        {"_flags": "has_any_bit(0x04)"},
        {"_tags": ["a", "$_who"]},
        {"_meta": {"level": 2, "ok": true}},
        {"_who": "regex_match(^ad)"}
    ])~");
    // Literals and references become the filter helper, and $net already shows its value. The
    // array and the object are expressions of two terms each, so with the six single terms a
    // passing event runs ten.
    EXPECT_EQ(operandNames(stage),
              (std::vector<std::string> {R"(_kind: filter("login"))", "_count: filter(3)", "_user: filter($_who)",
                                         R"(_src: in_cidr("10.0.0.0/8", "192.168.0.0/16"))",
                                         R"(_flags: has_any_bit("0x04"))", "_tags: arrayExpression",
                                         "_meta: objectExpression", R"(_who: regex_match("^ad"))"}));

    const char* holds = R"({"_kind": "login", "_count": 3.0, "_user": "admin", "_who": "admin", "_src": "10.1.2.3",
        "_flags": "0x0c", "_tags": ["a", "admin"], "_meta": {"level": 2, "ok": true}})";
    Runner runner(holds);
    EXPECT_TRUE(runner(stage));
    EXPECT_EQ(runner.str(), json::Json(holds).str());
    // One trace per term: the array and the object give one term per element or member.
    EXPECT_EQ(runner.traces.size(), 10U);

    const std::pair<const char*, const char*> failing[] = {
        {R"("_src": "10.1.2.3")", R"("_src": "172.16.0.1")"},
        {R"("_flags": "0x0c")", R"("_flags": "0x08")"},
        {R"("_tags": ["a", "admin"])", R"("_tags": ["a", "root"])"},
        {R"("ok": true)", R"("ok": false)"},
        {R"("_kind": "login")", R"("_kind": "Login")"},
    };
    for (const auto& [from, to] : failing)
    {
        std::string event = holds;
        // The first text must occur in the event exactly as written, spaces included; otherwise
        // find gives npos and replace throws.
        event.replace(event.find(from), std::string(from).size(), to);
        Runner failed(event.c_str());
        EXPECT_FALSE(failed(stage)) << to;
        // A failed check must leave the event as it was, just like one that holds.
        EXPECT_EQ(failed.str(), json::Json(event.c_str()).str());
    }
}

TEST_F(FilterStages, CheckExpression)
{
    const auto stage =
        check(R"~("exists($_a) AND ($_n > 3 OR $_s == yes) AND NOT is_public_ip($_ip) AND starts_with($_s, y)")~");
    const std::pair<const char*, bool> cases[] = {
        {R"({"_a": null, "_n": 4, "_s": "y", "_ip": "10.0.0.1"})", true},
        {R"({"_a": 1, "_n": 3, "_s": "yes", "_ip": "fd00::1"})", true},
        {R"({"_a": 1, "_n": 3, "_s": "no", "_ip": "10.0.0.1"})", false},
        {R"({"_a": 1, "_n": 4, "_s": "y", "_ip": "8.8.8.8"})", false},
        {R"({"_n": 4, "_s": "y", "_ip": "10.0.0.1"})", false},
    };
    for (const auto& [event, holds] : cases)
    {
        Runner runner(event);
        EXPECT_EQ(runner(stage), holds) << event;
        EXPECT_EQ(runner.str(), json::Json(event).str());
    }
    // Refused while the stage is built, before there is an event.
    EXPECT_THROW(check(R"~("string_eq($_s, a, b)")~"), std::runtime_error);
}

TEST_F(FilterStages, MapObjectsAndArrays)
{
    // Members can be literals, copies, helper calls or further objects. JSON turns "\\$kept" into
    // \$kept, and the backslash then keeps the dollar from starting a reference, so the text
    // "$kept" is written.
    const auto stage = map(R"~([
        {"_o": {"lit": 1, "copy": "$_src", "text": "concat($_src, -x)", "inner": {"deep": "\\$kept"}}},
        {"_arr": [true, "$_src"]},
        {"str": "trim()"}
    ])~");
    Runner runner(R"({"_src": "v", "str": "  padded  "})");
    EXPECT_TRUE(runner(stage));
    EXPECT_EQ(runner.str(), compact(R"({"_src": "v", "str": "padded",
        "_o": {"lit": 1, "copy": "v", "text": "v-x", "inner": {"deep": "$kept"}}, "_arr": [true, "v"]})"));

    // A member that cannot be produced leaves the object out when nothing else is written.
    const auto empty = map(R"([{"_o": {"copy": "$_missing"}}])");
    // The old value 5 does not survive either: the field is gone afterwards, and the stage still
    // succeeds.
    Runner nothing(R"({"_o": 5})");
    EXPECT_TRUE(nothing(empty));
    EXPECT_EQ(nothing.str(), "{}");
}

TEST_F(FilterStages, ProducedNullIsWrittenUnchecked)
{
    // "num" is a long: a text from the field is refused per event, a null passes.
    const auto stage = map(R"([{"num": "$_src"}])");
    Runner written(R"({"_src": null})");
    written(stage);
    EXPECT_EQ(written.str(), compact(R"({"_src": null, "num": null})"));

    Runner refused(R"({"_src": "abc"})");
    refused(stage);
    EXPECT_EQ(refused.str(), compact(R"({"_src": "abc"})"));
    ASSERT_FALSE(refused.traces.empty());
    // rfind from position 0 tests for a prefix, so the validator's own wording after the colon may
    // change freely.
    EXPECT_EQ(refused.traces.back().rfind("num: map($_src) -> schema validation failed: ", 0), 0U)
        << refused.traces.back();
}

TEST_F(FilterStages, CallerKeepsSubstitutedArguments)
{
    // One argument names a definition, the other an event field. The build puts the definition's
    // value into this same list, which the checks after the call rely on; the event field stays a
    // reference.
    OpArgs args {ref("net"), ref("_other")};
    const auto term =
        buildOperationTerm("array_contains_any", Reference("_a"), args, fixture.ctx, HelperType::FILTER);
    ASSERT_TRUE(args[0]->isValue());
    EXPECT_EQ(args[0]->text(), R"("10.0.0.0/8")");
    EXPECT_TRUE(args[1]->isReference());
    EXPECT_EQ(term->getName(), R"(_a: array_contains_any("10.0.0.0/8", $_other))");
}

TEST_F(FilterStages, HelperKindsPerStage)
{
    EXPECT_THAT([&] { map(R"~([{"_t": "exists()"}])~"); },
                throwsMessage("Operation builder 'exists' is not a map/transform builder"));
    EXPECT_THAT([&] { check(R"~([{"_t": "trim()"}])~"); },
                throwsMessage("Operation builder 'trim' is not a filter builder"));
    // The same definition that the check stage refuses, to show that the stage and not the helper
    // call is the cause.
    EXPECT_NO_THROW(map(R"~([{"_t": "trim()"}])~"));
}

namespace
{
struct DirectCase
{
    // "check" picks the check stage; another text is taken as a map.
    const char* stage;
    const char* definition;
    std::vector<const char*> events;
};
} // namespace

// Untraced, a term runs through its direct form: the outcome and the event are
// those its function gives.
TEST(UntracedStages, DirectFormsGiveWhatTheFunctionsGive)
{
    HelperFixture fixture {false};
    auto registry = std::make_shared<builder::RegistryType>();
    registerTransformationHelpers(*registry);
    registerFilterHelpers(*registry);
    fixture.ctx->setRegistry(registry);
    // The events include ones that hold, ones that fail on a value and empty ones. The maps also
    // meet missing sources and targets that already hold a value of another type, where the two
    // forms could most easily differ.
    const std::vector<DirectCase> cases {
        {"check",
         R"~([{"_kind": "login"}, {"_user": "$_who"}, {"_tags": ["a", "$_who"]}, {"_meta": {"level": 2}}])~",
         {R"({"_kind": "login", "_user": "x", "_who": "x", "_tags": ["a", "x"], "_meta": {"level": 2}})",
          R"({"_kind": "login", "_user": "x", "_who": "y", "_tags": ["a", "y"], "_meta": {"level": 2}})",
          R"({"_kind": "logout"})", "{}"}},
        {"check", R"~("starts_with($_s, Acc)")~", {R"({"_s": "Accepted"})", R"({"_s": "Failed"})", R"({"_s": 3})", "{}"}},
        {"check",
         R"~("exists($_a) AND ($_n > 3 OR $_s == yes) AND NOT starts_with($_s, n)")~",
         {R"({"_a": 1, "_n": 4, "_s": "y"})", R"({"_a": 1, "_n": 3, "_s": "yes"})", R"({"_a": 1, "_n": 3, "_s": "no"})",
          R"({"_n": 4})"}},
        {"map",
         R"~([{"_lit": "success"}, {"_num": 2.50}, {"_copy": "$_src"}, {"_o": {"a": 1, "b": "$_missing"}},
              {"_e": {"x": "$_missing"}}, {"_arr": [true, "$_src"]}, {"str": "trim()"}])~",
         {R"({"_src": "v", "str": "  padded  "})", R"({"_lit": {"old": 1}, "_o": 5, "_e": {}})", "{}"}},
        // A literal the document refuses to take at its target.
        {"map", R"~([{"_list.5": "x"}])~", {R"({"_list": [1]})", "{}"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.definition);
        const json::Json definition(c.definition);
        const auto stage = std::string(c.stage) == "check" ? checkStageBuilder(definition, fixture.ctx)
                                                           : mapStageBuilder(definition, fixture.ctx);
        for (const auto* event : c.events)
        {
            SCOPED_TRACE(event);
            // Each form gets its own copy of the event, since a map stage writes into it, while
            // both run the same built stage.
            Runner viaFunction(event);
            Runner viaDirect(event);
            viaDirect.direct = true;
            // Set alike on both, so that a throwing term is treated the same way in the two runs
            // being compared.
            viaFunction.failOnThrow = viaDirect.failOnThrow = true;
            EXPECT_EQ(viaDirect(stage), viaFunction(stage));
            EXPECT_EQ(viaDirect.str(), viaFunction.str());
            // Without this the test would still pass if no direct form had run and both runners
            // had used the functions.
            EXPECT_GT(viaDirect.directRuns, 0);
            EXPECT_TRUE(viaDirect.traces.empty());
            EXPECT_TRUE(viaFunction.traces.empty());
        }
    }
}
