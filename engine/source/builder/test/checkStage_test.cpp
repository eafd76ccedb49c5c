// Tests of the check stage: lists, guards of literal equalities and prefixes, traced
// expressions and refusals.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "builders/stage/check.hpp"
#include "fixture.hpp"
#include "guardText.hpp"
#include "helpers.hpp"
#include "run.hpp"

namespace
{
using builder::builders::checkStageBuilder;

// googletest makes a new object for each test, so the registry, the definitions and the run
// counter start afresh every time.
class CheckStage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The helpers have to be in the registry before a test calls build, which looks them up by
        // name.
        registerFakeHelpers(*fixture.registry);
        // Counts its runs in /_runs, so skipped terms show.
        fixture.registry->add<builder::builders::OpEntry>(
            "count",
            builder::builders::OpEntry {
                schemf::Token {},
                builder::builders::FilterBuilder(
                    [this](const builder::builders::Reference&, const builder::builders::OpArgs&,
                           const builder::builders::BuildCtxPtr&) -> builder::builders::FilterOp
                    {
                        // The operation keeps a pointer to this test object, so an expression that
                        // uses "count" must not run after the test ends.
                        return [this](const std::shared_ptr<const json::Json>&)
                        {
                            ++runs;
                            return base::result::Result<bool>(true, true);
                        };
                    })});
    }

    // A definition the stage refuses makes this throw, which is what the Refusals test relies on.
    base::FormulaPtr build(const char* definition) { return checkStageBuilder(json::Json(definition), fixture.ctx); }

    // The first argument turns traces on; the second holds the definitions, so "$wanted" in a
    // check stands for the text "yes" while "$a" refers to the event's field.
    BuildFixture fixture {true, R"~({"wanted": "yes"})~"};
    int runs = 0;
};
} // namespace

TEST_F(CheckStage, ListOfConditionsMustAllHold)
{
    // Each item of the list becomes one operand of an And, in the order written. The operand's
    // name shows whether its value was taken as a literal ("x") or as a reference ($a).
    const auto check = build(R"~([{"a": "x"}, {"b": "$a"}])~");
    EXPECT_TRUE(check->isAnd());
    EXPECT_EQ(check->getName(), "stage.check");
    EXPECT_EQ(operandNames(check), (std::vector<std::string> {R"~(a: filter("x"))~", "b: filter($a)"}));

    for (const auto& [event, holds] : {std::pair {R"~({"a": "x", "b": "x"})~", true},
                                       std::pair {R"~({"a": "x", "b": "y"})~", false},
                                       std::pair {R"~({"b": "x"})~", false}})
    {
        Runner runner(event);
        EXPECT_EQ(runner(check), holds) << event;
        // A check decides without writing, so the event must come out as it went in, whether it
        // held or not.
        EXPECT_EQ(runner.str(), json::Json(event).str());
    }
}

// What a check tells of the events it can hold on: a literal text compared
// for equality or as a prefix, in an item of a list or a term the whole
// expression needs (alone, or joined by AND); the list and the expression
// carry the first such guard.
TEST_F(CheckStage, GuardsLiteralTextEqualitiesAndPrefixes)
{
    // Each row gives the definition, the guard expected for each item and the guard of the whole
    // list. The number 5 gives none but the text "5" does; "$wanted" is replaced by its definition
    // and guards "yes"; the escaped dollar makes "$x" a literal; a prefix taken from another field
    // gives none.
    const std::tuple<const char*, std::vector<std::string>, const char*> lists[] = {
        {R"~([{"a": "x"}, {"b": "$a"}])~", {"equals /a x", ""}, "equals /a x"},
        {R"~([{"a": 5}, {"a": "5"}, {"a": null}, {"a": true}])~", {"", "equals /a 5", "", ""}, "equals /a 5"},
        {R"~([{"a": "$wanted"}, {"_t.b": "\\$x"}, {"a": "exists()"}])~", {"equals /a yes", "equals /_t/b $x", ""},
         "equals /a yes"},
        {R"~([{"a": "exists()"}, {"b": "starts_with(pre)"}, {"_t.c": "y"}])~", {"", "starts with /b pre", "equals /_t/c y"},
         "starts with /b pre"},
        {R"~([{"a": "exists()"}, {"b": "starts_with($a)"}])~", {"", ""}, ""},
    };
    for (const auto& [definition, guards, own] : lists)
    {
        std::vector<std::string> found;
        const auto check = build(definition);
        // The cast needs the check to be an operation with operands, which holds for a list; the
        // expressions below are tested just by their own guard.
        for (const auto& operand : check->getPtr<base::Operation>()->getOperands())
        {
            found.push_back(guardText(operand));
        }
        EXPECT_EQ(found, guards) << definition;
        EXPECT_EQ(guardText(check), own) << definition;
    }

    // Precedence decides what is required. In "NOT $a == x AND $b == y" the NOT covers the first
    // term alone, so /b remains as the guard. In "$a == x AND $b == y OR $n == z" the OR is
    // outermost, so no single term is needed and there is no guard.
    const std::pair<const char*, const char*> expressions[] = {
        {R"~("$a == x")~", "equals /a x"},
        {R"~("  $_t.b == x  ")~", "equals /_t/b x"},
        {R"~("$a == $wanted")~", "equals /a yes"},
        {R"~("$a == \"5\"")~", "equals /a 5"},
        {R"~("$a == 5")~", ""},
        {R"~("$a == x AND $b == y")~", "equals /a x"},
        {R"~("exists($b) AND $a == x")~", "equals /a x"},
        {R"~("exists($b) AND ($n == z OR $_t.d == w) AND $a == x")~", "equals /a x"},
        {R"~("($n == z OR $b == w) AND starts_with($a, pre)")~", "starts with /a pre"},
        {R"~("NOT $a == x AND $b == y")~", "equals /b y"},
        {R"~("$a == x OR $b == y")~", ""},
        {R"~("$a == x AND $b == y OR $n == z")~", ""},
        {R"~("NOT ($a == x AND $b == y)")~", ""},
        {R"~("NOT $a == x")~", ""},
        {R"~("($a == x)")~", "equals /a x"},
        {R"~("starts_with($a, pre)")~", "starts with /a pre"},
        {R"~("exists($a)")~", ""},
    };
    for (const auto& [definition, guard] : expressions)
    {
        EXPECT_EQ(guardText(build(definition)), guard) << definition;
    }
}

TEST_F(CheckStage, ExpressionWithTraces)
{
    const auto check = build(R"~("exists($a) AND ($b == $wanted OR NOT exists($n))")~");
    // Unlike a list, an expression is one term, so it reports a single result and a single trace
    // for the whole text.
    EXPECT_TRUE(check->isTerm());
    EXPECT_EQ(check->getName(), "stage.check");

    const std::string label = "check: exists($a) AND ($b == $wanted OR NOT exists($n))";
    const struct
    {
        // The second event holds although "b" is not "yes", because "n" is missing and NOT
        // exists($n) is true. The last fails on the missing "a" alone.
        const char* event;
        bool holds;
    } cases[] = {
        {R"~({"a": 1, "b": "yes", "n": 1})~", true},
        {R"~({"a": 1, "b": "no"})~", true},
        {R"~({"a": 1, "b": "no", "n": 1})~", false},
        {R"~({"b": "yes"})~", false},
    };
    for (const auto& c : cases)
    {
        Runner runner(c.event);
        EXPECT_EQ(runner(check), c.holds) << c.event;
        // The text as written names the check; the helpers' own traces are dropped.
        EXPECT_EQ(runner.traces, (std::vector<std::string> {"[" + label + "] -> " + (c.holds ? "Success" : "Failure")}));
        EXPECT_EQ(runner.str(), json::Json(c.event).str());
    }

    // Built where nobody traces, the same check answers the same and carries no trace.
    BuildFixture untraced {false, R"~({"wanted": "yes"})~"};
    // This second fixture has its own registry, so the helpers registered in SetUp are not
    // available to it.
    registerFakeHelpers(*untraced.registry);
    const auto quiet =
        checkStageBuilder(json::Json(R"~("exists($a) AND ($b == $wanted OR NOT exists($n))")~"), untraced.ctx);
    for (const auto& c : cases)
    {
        Runner runner(c.event);
        EXPECT_EQ(runner(quiet), c.holds) << c.event;
        EXPECT_TRUE(runner.traces.empty()) << c.event;
    }
}

TEST_F(CheckStage, EveryTermRunsOnEveryEvent)
{
    const auto check = build(R"~("exists($a) OR count($a) OR count($a)")~");
    Runner runner(R"~({"a": 1})~");
    EXPECT_TRUE(runner(check));
    // exists($a) already settles the OR, and the first count would too, yet both counts run.
    // Stopping at the first true term would leave 0 here.
    EXPECT_EQ(runs, 2);
}

TEST_F(CheckStage, Refusals)
{
    const struct
    {
        const char* definition;
        const char* error;
    } cases[] = {
        {"[]", "Stage check cannot be empty"},
        {"1", "Stage 'check' expects an array or string but got 'number'"},
        {"{}", "Stage 'check' expects an array or string but got 'object'"},
        {"true", "Stage 'check' expects an array or string but got 'bool'"},
        {R"~(["a"])~", "Expected 'object' type for operation definition, got 'string'"},
        {R"~("nope($a)")~", "Stage 'check' failed to build expression 'nope($a)': Operation builder 'nope' not found"},
        {R"~("map($a, 1)")~",
         "Stage 'check' failed to build expression 'map($a, 1)': Operation builder 'map' is not a filter builder"},
    };
    for (const auto& c : cases)
    {
        // The build is wrapped in a lambda so that the matcher itself calls it and can catch what
        // it throws.
        EXPECT_THAT([&] { build(c.definition); }, throwsMessage(c.error)) << c.definition;
    }
    // Just the start of this message is compared, so the parser's own wording after the colon may
    // change.
    EXPECT_THAT([&] { build(R"~("")~"); },
                testing::ThrowsMessage<std::runtime_error>(testing::StartsWith("Stage 'check' failed to build expression '': ")));
}
