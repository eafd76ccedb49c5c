// Tests of the map and check entry builder: leaf names, refusals, objects and arrays,
// writes, tests and traces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builders/operationExpression.hpp"
#include "fixture.hpp"
#include "helpers.hpp"
#include "run.hpp"

namespace
{
using builder::builders::buildOperationExpression;
using builder::builders::HelperType;

// Turns one JSON entry into an expression and checks its names, its refusals and its effect on
// events. A scalar becomes a single term: a helper call, or an implied map or filter depending on
// the helper type. Objects and arrays become one operand per member, with dotted targets such as
// o.x or _list.0. The shared fixture builds without traces, so tests that look at traces make a
// second, traced fixture and register the fake helpers in it again.
class OperationExpression : public ::testing::Test
{
protected:
    void SetUp() override { registerFakeHelpers(*fixture.registry); }

    base::FormulaPtr build(const char* entry, HelperType type = HelperType::MAP)
    {
        return buildOperationExpression(json::Json(entry), fixture.ctx, type);
    }

    // The second argument holds the definitions: $x stands for "X" and $obj.k for 1 when used as
    // helper arguments.
    BuildFixture fixture {false, R"~({"x": "X", "obj": {"k": 1}})~"};
};
} // namespace

TEST_F(OperationExpression, LeafNames)
{
    // The name shows how the value was read. A leading $ makes a reference that ends at the space,
    // so "$b c" refers to b. A backslash before the $ keeps it as literal text, and a $ further in
    // is plain text. "f (1)" is not a call because of the space before the parenthesis. Without
    // arguments only the helper's name is left.
    const struct
    {
        const char* entry;
        HelperType type;
        const char* name;
    } cases[] = {
        {R"~({"a": true})~", HelperType::MAP, "a: map(true)"},
        {R"~({"a": true})~", HelperType::FILTER, "a: filter(true)"},
        {R"~({"a": null})~", HelperType::MAP, "a: map(null)"},
        {R"~({"n": 1.5})~", HelperType::MAP, "n: map(1.5)"},
        {R"~({"a": "text"})~", HelperType::MAP, R"~(a: map("text"))~"},
        {R"~({"a": "$b.c"})~", HelperType::MAP, "a: map($b.c)"},
        {R"~({"a": "$b c"})~", HelperType::FILTER, "a: filter($b)"},
        {R"~({"a": "\\$b"})~", HelperType::MAP, R"~(a: map("$b"))~"},
        {R"~({"a": "x$y"})~", HelperType::MAP, R"~(a: map("x$y"))~"},
        {R"~({"a": "\\"})~", HelperType::MAP, R"~(a: map("\\"))~"},
        {R"~({"a": ""})~", HelperType::MAP, R"~(a: map(""))~"},
        {R"~({"a": "f (1)"})~", HelperType::MAP, R"~(a: map("f (1)"))~"},
        {R"~({"a": "exists()"})~", HelperType::FILTER, "a: exists"},
        // References that name a definition carry its value.
        {R"~({"a": "map($x)"})~", HelperType::MAP, R"~(a: map("X"))~"},
        {R"~({"a": "map($obj.k)"})~", HelperType::MAP, "a: map(1)"},
    };
    for (const auto& c : cases)
    {
        const auto term = build(c.entry, c.type);
        EXPECT_TRUE(term->isTerm()) << c.entry;
        EXPECT_EQ(term->getName(), c.name) << c.entry;
    }
}

TEST_F(OperationExpression, Refusals)
{
    // Decoders may write only a, n and zz here. So b is refused by this list, while zz gets past
    // it and is refused by the schema instead.
    fixture.allowedFields = std::make_shared<builder::AllowedFields>(
        json::Json(R"~({"name": "n", "allowed_fields": {"decoder": ["a", "n", "zz"]}})~"));
    fixture.ctx->setAllowedFields(fixture.allowedFields);
    // The cast to 7 makes a value outside the cases the builder handles. Errors found after the
    // name is made carry the full "target: helper(args)" form, but a builder that throws is
    // reported without its arguments, as 'a: refuse'.
    const struct
    {
        const char* entry;
        HelperType type;
        const char* error;
    } cases[] = {
        {R"~([])~", HelperType::MAP, "Expected 'object' type for operation definition, got 'array'"},
        {R"~({})~", HelperType::MAP, "Expected operation definition to have 1 key, got '0'"},
        {R"~({"a": 1, "b": 2})~", HelperType::MAP, "Expected operation definition to have 1 key, got '2'"},
        {R"~({"a": "nope(1)"})~", HelperType::MAP, "Operation builder 'nope' not found"},
        {R"~({"a": "exists()"})~", HelperType::MAP, "Operation builder 'exists' is not a map/transform builder"},
        {R"~({"a": "map(1)"})~", HelperType::FILTER, "Operation builder 'map' is not a filter builder"},
        {R"~({"a": 1})~", static_cast<HelperType>(7), "Invalid helper type"},
        {R"~({"a": "refuse()"})~", HelperType::MAP, "Failed to build operation 'a: refuse': bad arguments"},
        {R"~({"n": "text('x')"})~", HelperType::MAP,
         R"~(Failed to build operation 'n: text("x")': Operation expects a JSON type 'string', but field 'n' does not accept it. Accepted types: [number])~"},
        {R"~({"zz": 1})~", HelperType::MAP,
         "Failed to build operation 'zz: map(1)': Field 'zz' is not defined in KCS schema and is not a temporary "
         "field (root must start with '_')"},
        {R"~({"b": 1})~", HelperType::MAP,
         "Failed to build operation 'b: map(1)': Map operation 'b: map(1)' not allowed on target field 'b'"},
        {R"~({"a..b": 1})~", HelperType::MAP, "Failed to build operation 'a..b: map(1)': DotPath cannot have empty parts"},
    };
    for (const auto& c : cases)
    {
        EXPECT_THAT([&] { build(c.entry, c.type); }, throwsMessage(c.error)) << c.entry;
    }

    // Parse errors keep the parser's report after the quoted entry.
    for (const auto& [entry, start] : {std::pair {R"~({"a": "$"})~", "Failed to parse helper reference 'a: $'"},
                                       std::pair {R"~({"a": "f(1) x"})~", "Failed to parse helper definition 'a: f(1) x'"},
                                       std::pair {R"~({"a": "f("})~", "Failed to parse helper definition 'a: f('"}})
    {
        // The init-capture gives the lambda its own name for the structured binding, which C++17
        // does not let it capture directly. The extra parentheses keep the commas of the capture
        // list from splitting the macro's arguments. The newline in the expected start pins the
        // whole first line and leaves the parser's report open.
        EXPECT_THAT(([&, &entry = entry] { build(entry); }),
                    testing::ThrowsMessage<std::runtime_error>(testing::StartsWith(std::string(start) + "\n")))
            << entry;
    }
}

TEST_F(OperationExpression, ObjectsAndArraysBuildOneEntryPerMember)
{
    // In map form the members sit between two extra steps: one makes the target an object first,
    // the other removes it if it ends up empty.
    const auto object = build(R"~({"o": {"x": "v", "y": "$n"}})~");
    EXPECT_TRUE(object->isChain());
    EXPECT_EQ(object->getName(), "o: objectExpression");
    EXPECT_EQ(operandNames(object),
              (std::vector<std::string> {"setObjectOp", R"~(o.x: map("v"))~", "o.y: map($n)", "deleteEmptyObject"}));

    // The string in o has to give way to an object before o.x and o.y can be written; n supplies
    // the 3 for o.y.
    Runner written(R"~({"n": 3, "o": "replaced"})~");
    EXPECT_TRUE(written(object));
    EXPECT_EQ(written.str(), R"~({"n":3,"o":{"x":"v","y":3}})~");
    // The object's own steps say what they did only in a traced build.
    EXPECT_TRUE(written.traces.empty());
    BuildFixture traced {true};
    registerFakeHelpers(*traced.registry);
    Runner tracedRun(R"~({"n": 3, "o": "replaced"})~");
    EXPECT_TRUE(tracedRun(buildOperationExpression(json::Json(R"~({"o": {"x": "v"}})~"), traced.ctx, HelperType::MAP)));
    // Fatal on purpose, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(tracedRun.traces.empty());
    EXPECT_EQ(tracedRun.traces.front(), "[map.value[/o={}]] -> Success");
    EXPECT_EQ(tracedRun.traces.back(), "[unmap.ifEmpty.value[/o]] -> Success");

    // The filter form only tests, so it has neither the set step nor the delete step.
    const auto filter = build(R"~({"o": {"x": "v"}})~", HelperType::FILTER);
    EXPECT_TRUE(filter->isAnd());
    EXPECT_EQ(operandNames(filter), (std::vector<std::string> {R"~(o.x: filter("v"))~"}));

    // An empty object removes the target unless something is left in it.
    const auto empty = build(R"~({"o": {}})~");
    // The string is replaced and then removed, and the empty object is removed. {"k": 1} stays,
    // which shows that the first step does not clear an object already there.
    for (const auto& [event, after] : {std::pair {R"~({"o": "s"})~", "{}"},
                                       std::pair {R"~({"o": {}})~", "{}"},
                                       std::pair {R"~({"o": {"k": 1}})~", R"~({"o":{"k":1}})~"}})
    {
        Runner runner(event);
        // The result is left unchecked; only the event left behind matters here.
        runner(empty);
        EXPECT_EQ(runner.str(), after) << event;
    }

    // Elements are addressed by index, and each one may be a literal or a reference.
    const auto array = build(R"~({"_list": [1, "$a"]})~");
    EXPECT_EQ(array->getName(), "_list: arrayExpression");
    EXPECT_EQ(operandNames(array), (std::vector<std::string> {"_list.0: map(1)", "_list.1: map($a)"}));
    // An empty array still builds as a filter.
    EXPECT_TRUE(build(R"~({"_list": []})~", HelperType::FILTER)->isAnd());
}

TEST_F(OperationExpression, TermsWriteTestAndTrace)
{
    // Without traces nothing is attached; a failed map leaves the event alone.
    Runner quiet(R"~({"b": "B"})~");
    // One runner keeps its event across the builds: this writes "B" to a, the failed map then
    // leaves it alone, and the filter that follows finds it.
    EXPECT_TRUE(quiet(build(R"~({"a": "$b"})~")));
    EXPECT_FALSE(quiet(build(R"~({"a": "$missing"})~")));
    EXPECT_TRUE(quiet(build(R"~({"a": "B"})~", HelperType::FILTER)));
    EXPECT_EQ(quiet.str(), R"~({"b":"B","a":"B"})~");
    EXPECT_TRUE(quiet.traces.empty());

    BuildFixture traced {true};
    registerFakeHelpers(*traced.registry);
    Runner runner(R"~({"b": "B", "s": "text", "five": 5})~");
    // The order of the four runs fixes the trace indexes below. This first one also writes a, so
    // the filter after it compares "B" with 1 and fails.
    EXPECT_TRUE(runner(buildOperationExpression(json::Json(R"~({"a": "$b"})~"), traced.ctx, HelperType::MAP)));
    EXPECT_FALSE(runner(buildOperationExpression(json::Json(R"~({"a": 1})~"), traced.ctx, HelperType::FILTER)));
    // The schema checks at run time what a helper of unknown output writes.
    EXPECT_FALSE(runner(buildOperationExpression(json::Json(R"~({"n": "$s"})~"), traced.ctx, HelperType::MAP)));
    // Same kind of entry as the one before, but the field holds 5, a number, which n accepts.
    EXPECT_TRUE(runner(buildOperationExpression(json::Json(R"~({"n": "$five"})~"), traced.ctx, HelperType::MAP)));
    // Stops the test here when a trace is missing, since the next lines index the vector.
    ASSERT_EQ(runner.traces.size(), 4u);
    // The copied reference has no text of its own, yet the run still records an empty trace.
    EXPECT_EQ(runner.traces[0], "");
    EXPECT_EQ(runner.traces[1], "different");
    // Only the start is compared, leaving the validator's own wording open.
    EXPECT_TRUE(runner.traces[2].starts_with("n: map($s) -> schema validation failed: ")) << runner.traces[2];
    // n is 5, from the last run alone; the rejected text was not written.
    EXPECT_EQ(runner.event(), json::Json(R"~({"b": "B", "s": "text", "five": 5, "a": "B", "n": 5})~"));
}
