// Tests of name normalising, snake_case_keys, delete_custom_fields and discard_event.
#include <gtest/gtest.h>

#include "builders/helpers/eventCleanup.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

// Pins how names are brought to lower snake case, then checks three event transforms that clean
// keys, drop fields outside the schema or mark an event as discarded. The transform tests build an
// operation on a fixture context, run it on one event and compare the success flag, the event
// afterwards and the trace. Table cases go through runCases, which runs each of them with and
// without tracing and wants the same result. A sanitising that fails has to hand back the event
// unchanged, so the failing rows repeat their input as the expected output.
TEST(NormalizeName, SnakeCase)
{
    // Space, dot, dash, slash, colon, backslash and underscore act as separators: a run of them
    // gives one underscore, and none is kept at either end, so "__a--b__" gives "a_b" and "--"
    // gives nothing. Other characters vanish without separating, so "a!b" gives "ab". The literal
    // with the two non-ASCII bytes is split because a hex escape would otherwise swallow the
    // following B as another digit.
    const std::pair<const char*, const char*> cases[] = {
        {"Source IP", "source_ip"},
        {"__a--b__", "a_b"},
        {"user.Name", "user_name"},
        {"CamelCase", "camelcase"},
        {"--", ""},
        {"a!b", "ab"},
        {"\xC3\x84"
         "B",
         "b"},
        {"a/b:c\\d", "a_b_c_d"},
        {"a _-b", "a_b"},
        {"x1_", "x1"},
    };
    for (const auto& [in, out] : cases)
    {
        EXPECT_EQ(normalizeName(in), out) << in;
    }
}

TEST(SnakeCaseKeysHelper, RenamesInPlaceLeavingValuesByteForByte)
{
    using namespace std::string_literals;
    // The expected names are matched to the members by index, so a case also demands that renaming
    // keeps the order of the members.
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> members; // name, raw string value ("" -> the double)
        bool success;
        std::vector<std::string> names;
    };
    // The sum is 0.30000000000000004 rather than 0.3, so a pass through text with too few digits
    // would change it.
    const double tricky = 0.1 + 0.2;
    // In the second case both names reduce to "a" once the invalid bytes are gone. The operation
    // must fail and leave both original names in place.
    const std::vector<Case> cases {
        // Invalid UTF-8 in a value that stays, and a double that must not move.
        {{{"Bad Value", "a\xff\xfe b"s}, {"Num Key", ""}}, true, {"bad_value", "num_key"}},
        // Names that only differ in bytes the form drops collide.
        {{{"a\xff"s, "1"}, {"a\xfe"s, "2"}}, false, {"a\xff"s, "a\xfe"s}},
    };
    for (const auto& [members, success, names] : cases)
    {
        HelperFixture fixture;
        auto event = std::make_shared<json::Json>(R"({"o": {}})");
        for (const auto& [name, value] : members)
        {
            // The name goes into the JSON pointer unescaped, so a case name must not contain a
            // slash or a tilde.
            const auto pointer = "/o/" + name;
            if (value.empty())
            {
                event->setDouble(tricky, pointer);
            }
            else
            {
                event->setString(value, pointer);
            }
        }
        const auto result = opBuilderHelperSanitizeFields(Reference("o"), {}, fixture.ctx)(event);
        ASSERT_EQ(result.success(), success) << *result.trace();
        if (!success)
        {
            EXPECT_NE(result.trace()->find("Key collision: "), std::string::npos) << *result.trace();
        }
        // The payload is read after a failure too, because the event has to come back intact in
        // that case as well.
        const auto object = result.payload()->getObject("/o");
        ASSERT_TRUE(object);
        // This stops the test on a wrong count, since the loop below indexes the object by the
        // expected names.
        ASSERT_EQ(object->size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            const auto& [name, value] = (*object)[i];
            EXPECT_EQ(name, names[i]);
            if (members[i].second.empty())
            {
                // Exact equality is intended here: a tolerance would hide a value that was
                // rewritten on the way.
                EXPECT_EQ(value.getDouble(), tricky);
            }
            else
            {
                EXPECT_EQ(value.getString(), members[i].second);
            }
        }
    }
}

// Without "deep" an object target has only its own keys renamed, so "Inner B" stays. With "deep"
// the keys below change too, through arrays, while strings held as object values stay, such as "V
// W". In an array target, strings and nested arrays are normalised and its objects get new keys.
TEST(SnakeCaseKeysHelper, RewritesKeysAndStrings)
{
    // The failing rows also show that no partial work survives: in ["A", "--"] the first element
    // could become "a", but the second, at zero-based index 1, becomes empty and the whole array
    // stays as it was. A key that is already in its final form still takes part in collisions, as
    // "a_b" does with "A-B".
    runCases(
        opBuilderHelperSanitizeFields,
        {
            {"o",
             {},
             R"({"o": {"Key A": {"Inner B": 1}, "ok": [" X "]}})",
             true,
             R"({"o": {"key_a": {"Inner B": 1}, "ok": [" X "]}})",
             "[op] -> Success"},
            {"o",
             {text("deep")},
             R"({"o": {"Key A": {"Inner B": [{"C-D": "V W"}]}, "l": ["Not Me"]}})",
             true,
             R"({"o": {"key_a": {"inner_b": [{"c_d": "V W"}]}, "l": ["Not Me"]}})",
             "[op] -> Success"},
            {"l",
             {},
             R"({"l": ["A B", ["C D"], {"E F": "G H"}]})",
             true,
             R"({"l": ["a_b", ["c_d"], {"e_f": "G H"}]})",
             "[op] -> Success"},
            {"s", {}, R"({"s": "Hello World"})", true, R"({"s": "hello_world"})", "[op] -> Success"},
            {"o", {}, R"({"o": {"a": 1}})", true, R"({"o": {"a": 1}})", "[op] -> Success"},
            {"o",
             {},
             R"({"o": {"A-B": 1, "a_b": 2}})",
             false,
             R"({"o": {"A-B": 1, "a_b": 2}})",
             "op -> An error has occurred during sanitization: 'Key collision: 'A-B' and 'a_b' both map to 'a_b''"},
            {"o",
             {},
             R"({"o": {"X Y": 1, "!!!": 2}})",
             false,
             R"({"o": {"X Y": 1, "!!!": 2}})",
             "op -> An error has occurred during sanitization: 'Sanitized key for '!!!' is empty.'"},
            {"o",
             {text("deep")},
             R"({"o": {"A": {"l": ["x", 1]}}})",
             false,
             R"({"o": {"A": {"l": ["x", 1]}}})",
             "op -> An error has occurred during sanitization: 'Array element at index 1 has unsupported type'"},
            {"l",
             {},
             R"({"l": ["A", "--"]})",
             false,
             R"({"l": ["A", "--"]})",
             "op -> An error has occurred during sanitization: 'Sanitized string at array index 1 became empty'"},
            {"s",
             {},
             R"({"s": "#"})",
             false,
             R"({"s": "#"})",
             "op -> An error has occurred during sanitization: 'Sanitized string became empty.'"},
            {"n",
             {},
             R"({"n": 5})",
             false,
             R"({"n": 5})",
             "op -> An error has occurred during sanitization: 'Target must be object, array, or string'"},
            {"m",
             {},
             R"({})",
             false,
             R"({})",
             "op -> An error has occurred during sanitization: 'Path '/m' not found'"},
        });
    // Both arguments would be valid alone, so the refusal comes from their number.
    expectRefusal(
        opBuilderHelperSanitizeFields, "o", {text("deep"), text("deep")}, "Expected between 0 and 1 arguments, got 2");
    expectRefusal(opBuilderHelperSanitizeFields,
                  "o",
                  {text("all")},
                  R"(Expected the literal 'deep' as parameter 1 but got "all")");
}

TEST(DeleteCustomFieldsHelper, KeepsOnlySchemaFields)
{
    // Only the members of the root are judged: "obj" is in the schema and keeps its unknown
    // "other". The member literally called "obj.k" stays because that dotted name is a schema
    // field. Names that are no valid path, "a..b" and the empty one, are erased without an error.
    expectOutcome(transform(opBuilderHelperEraseCustomFields,
                            ".",
                            {},
                            R"({"str": "a", "custom": 1, "obj": {"other": 2}, "obj.k": "dotted", "a..b": 3, "": 4})"),
                  true,
                  R"({"str": "a", "obj": {"other": 2}, "obj.k": "dotted"})",
                  "[op] -> Success");
    expectRefusal(opBuilderHelperEraseCustomFields, ".", {val("1")}, "Expected 0 arguments, got 1");
    expectRefusal(opBuilderHelperEraseCustomFields,
                  "a.b",
                  {},
                  "delete_custom_fields can only be used with the root target field '.', got 'a.b'");
}

TEST(DiscardEventHelper, MarksAndOptionallyClears)
{
    for (const bool index : {false, true})
    {
        HelperFixture fixture;
        // The setting is made before the build, so the operation is created from a context that
        // already holds it.
        fixture.ctx->context().indexDiscardedEvents = index;
        const auto op = opBuilderHelperDiscardEvents(Reference("kelto.space.event_discarded"), {}, fixture.ctx);
        const auto result = op(std::make_shared<json::Json>(R"({"a": 1, "kelto": {"x": 2}})"));
        EXPECT_TRUE(result.success());
        // With the setting on, the event is reduced to the mark alone, and even the sibling "x"
        // under "kelto" goes. With it off, the mark is added beside the existing data. The text
        // comparison also fixes the member order, with "space" after "x".
        EXPECT_EQ(result.payload()->str(),
                  index ? R"({"kelto":{"space":{"event_discarded":true}}})"
                        : R"({"a":1,"kelto":{"x":2,"space":{"event_discarded":true}}})");
        EXPECT_EQ(*result.trace(), fmt::format("op -> Success (index_discarded_events={})", index ? "true" : "false"));
    }
    expectRefusal(
        opBuilderHelperDiscardEvents, "kelto.space.event_discarded", {val("1")}, "Expected 0 arguments, got 1");
    expectRefusal(opBuilderHelperDiscardEvents,
                  "discarded",
                  {},
                  "discard_event helper can only be used with target field 'kelto.space.event_discarded', got "
                  "'discarded'");
}
