// Tests of the kind filters, array_length_eq and the array_contains filters.
#include <gtest/gtest.h>

#include "filterFixture.hpp"

using namespace filtertest;

// Each case pairs an event with the verdict and trace expected from a filter on _t, and runCases
// checks the whole table against one built filter. expectBuildError covers what is refused
// earlier, while the filter is being built from its arguments. The type filters and the array
// filters share one rule: an absent target fails with its own "not found" message, in the negated
// and none forms too. The "[{}]" at the head of a trace is literal text here, because those
// strings are joined or passed on as they stand and do not go through fmt::format in these tests.
TEST(TypeFilter, EachKindAndItsNegation)
{
    // One row drives both is_ and is_not_ for a kind. The other value is a near miss where there
    // is one: 0 for boolean, false for null, the string "1" for number and the number 1 for
    // string.
    const struct
    {
        const char* kind;
        // JSON source texts, pasted unquoted into the event. The number row includes
        // 18446744073709551615, the largest unsigned 64-bit integer, so a check limited to signed
        // integers would miss it.
        std::vector<const char*> matching;
        const char* other;
    } kinds[] = {
        {"array", {"[]", "[1]"}, "{}"},
        {"boolean", {"true", "false"}, "0"},
        {"null", {"null"}, "false"},
        {"number", {"0", "-1", "18446744073709551615", "2.5"}, R"("1")"},
        {"object", {"{}", R"({"a": 1})"}, "[]"},
        {"string", {R"("")", R"("a")"}, "1"},
    };
    for (const auto& k : kinds)
    {
        const auto is = fmt::format("Target field '_t' is a {}", k.kind);
        const auto isNot = fmt::format("Target field '_t' is not a {}", k.kind);
        // Filled completely before the later loop takes c_str() from its strings. Growing the
        // vector can move the strings and leave pointers taken earlier dangling.
        std::vector<std::string> events;
        for (const auto* value : k.matching)
        {
            // Doubled braces are fmt escapes for single ones, so the value [1] gives {"_t": [1]}.
            events.push_back(fmt::format(R"({{"_t": {}}})", value));
        }
        const auto other = fmt::format(R"({{"_t": {}}})", k.other);
        // The messages cross over: the positive filter fails by saying the field is not of the
        // kind, the negated one by saying that it is.
        const auto positive = "[{}] -> Failure: " + isNot;
        const auto negative = "[{}] -> Failure: " + is;
        std::vector<FilterCase> yes {{other.c_str(), false, positive.c_str()},
                                     {"{}", false, "[{}] -> Failure: Target field '_t' not found"}};
        std::vector<FilterCase> no {{other.c_str(), true, "[{}] -> Success"},
                                    // Absent fails the negated form too.
                                    {"{}", false, "[{}] -> Failure: Target field '_t' not found"}};
        for (const auto& event : events)
        {
            yes.push_back({event.c_str(), true, "[{}] -> Success"});
            no.push_back({event.c_str(), false, negative.c_str()});
        }
        runCases("_t", fmt::format("is_{}", k.kind), {}, yes);
        runCases("_t", fmt::format("is_not_{}", k.kind), {}, no);
        // The argument count is checked at build time, so no event is needed.
        expectBuildError("_t", fmt::format("is_{}", k.kind), {val("1")}, "Expected 0 arguments, got 1");
    }
}

TEST(TypeFilter, ArrayLength)
{
    // Only top-level elements count, so [1, [2, 3]] has length 2. The object with two members and
    // the two-letter string would also measure 2, but the target must be an array.
    runCases("_t", "array_length_eq", {val("2")},
             {
                 {R"({"_t": [1, [2, 3]]})", true, "[{}] -> Success: Array has length 2"},
                 {R"({"_t": [1, 2, 3]})", false, "[{}] -> Failure: Array length does not match expected length 2"},
                 {R"({"_t": {"a": 1, "b": 2}})", false, "[{}] -> Failure: Target field '_t' is not an array"},
                 {R"({"_t": "ab"})", false, "[{}] -> Failure: Target field '_t' is not an array"},
                 {R"({})", false, "[{}] -> Failure: Target field '_t' not found"},
             });
    // Zero is a valid expected length and matches the empty array.
    runCases("_t", "array_length_eq", {val("0")}, {{R"({"_t": []})", true, "[{}] -> Success: Array has length 0"}});

    // Outer part of the message; the inner reason is appended to it, which is why the text for -1
    // holds the "{}" placeholder twice.
    const char* notInteger = "{} function: Expected length parameter is not a valid integer: ";
    expectBuildError("_t", "array_length_eq", {val("-1")},
                     std::string(notInteger) + "{} function: Expected length '-1' cannot be negative");
    // Neither 2.0 nor the text "2" is converted to an integer. The appended reason is the what()
    // text of an empty std::optional being read.
    expectBuildError("_t", "array_length_eq", {val("2.0")}, std::string(notInteger) + "bad optional access");
    expectBuildError("_t", "array_length_eq", {text("2")}, std::string(notInteger) + "bad optional access");
    // A reference is refused at build time, not resolved for each event.
    expectBuildError("_t", "array_length_eq", {ref("n")}, "Expected argument 1 to be a value");
    expectBuildError("_t", "array_length_eq", {}, "Expected 1 arguments, got 0");
}

TEST(ArrayPresence, AllAnyNone)
{
    // Every parameter has to be found: [1, false] holds 1 but lacks true, so it fails. The failure
    // text is the same one array_contains_any uses.
    runCases("_t", "array_contains_all", {val("1"), val("true")},
             {
                 {R"({"_t": [1, false, true]})", true, "[{}] -> Success"},
                 {R"({"_t": [1, false]})", false,
                  "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"},
                 {R"({"_t": []})", false,
                  "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"},
             });
    // One hit is enough: 5 is missing from [1, 2] but 1 is there.
    runCases("_t", "array_contains_any", {val("5"), val("1")},
             {
                 {R"({"_t": [1, 2]})", true, "[{}] -> Success"},
                 {R"({"_t": [2, 3]})", false,
                  "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"},
                 {R"({"_t": []})", false,
                  "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"},
             });
    // An empty array passes, since nothing in it can match. A target that is not an array, or is
    // absent, still fails although it holds none of the parameters.
    runCases("_t", "array_contains_none", {val("5"), val("6")},
             {
                 {R"({"_t": [1, 2]})", true, "[{}] -> Success"},
                 {R"({"_t": []})", true, "[{}] -> Success"},
                 {R"({"_t": [1, 6]})", false,
                  "[{}] -> Failure: Target array '_t' contains at least one of the parameters"},
                 {R"({"_t": {"a": 5}})", false, "[{}] -> Failure: Target field '_t' is not an array"},
                 {R"({"_t": "5"})", false, "[{}] -> Failure: Target field '_t' is not an array"},
                 {R"({})", false, "[{}] -> Failure: Target field '_t' not found"},
             });
}

TEST(ArrayPresence, JsonEqualityAndReferences)
{
    // Elements compare as JSON values, not as text: 1 matches 1.0, and the order of object members
    // does not matter.
    runCases("_t", "array_contains_all", {val("1"), val(R"({"a": 1, "b": 2})"), text("x")},
             {
                 {R"({"_t": [1.0, {"b": 2, "a": 1}, "x"]})", true, "[{}] -> Success"},
                 {R"({"_t": [1, {"b": 2, "a": 1}]})", false,
                  "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"},
             });
    // The argument is a single element to look for, not two alternatives, and array order matters,
    // so [1, 2] does not match [2, 1].
    runCases("_t", "array_contains_any", {val("[1, 2]")},
             {{R"({"_t": [[2, 1]]})", false,
               "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"}});
    // An absent referenced field never counts.
    runCases("_t", "array_contains_any", {ref("_missing"), val("2")}, {{R"({"_t": [2]})", true, "[{}] -> Success"}});
    // The reference is read from the event under test. With _r absent the all form fails, even
    // though the literal 2 is present.
    runCases("_t", "array_contains_all", {ref("_r"), val("2")},
             {
                 {R"({"_t": [2, "a"], "_r": "a"})", true, "[{}] -> Success"},
                 {R"({"_t": [2]})", false,
                  "[{}] -> Failure: Target array '_t' does not contain at least one of the parameters"},
             });
    // The none form also fails when its only reference is absent, with the same text as for a
    // match.
    runCases("_t", "array_contains_none", {ref("_r")},
             {{R"({"_t": [2]})", false, "[{}] -> Failure: Target array '_t' contains at least one of the parameters"}});
    // The same literal twice counts twice.
    runCases("_t", "array_contains_all", {val("1"), val("1")}, {{R"({"_t": [1]})", true, "[{}] -> Success"}});
}

TEST(ArrayPresence, ArgumentCount)
{
    expectBuildError("_t", "array_contains_all", {}, "Expected between 1 and 150 arguments, got 0");
    // Parentheses select the count constructor, giving 151 equal arguments, one above the limit.
    OpArgs many(151, val("1"));
    expectBuildError("_t", "array_contains_any", many, "Expected between 1 and 150 arguments, got 151");
    // The upper bound is inclusive: 150 arguments still build.
    EXPECT_NO_THROW(buildFilter("_t", "array_contains_none", OpArgs(150, val("1")), false));
}
