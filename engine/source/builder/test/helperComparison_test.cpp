// Tests of the comparison filters: number kinds, NaN, field arguments, strings, ends_with.
#include <gtest/gtest.h>

#include "filterFixture.hpp"

using namespace filtertest;

namespace
{
const char* const OK = "[{}] -> Success";
// This trace means that both operands were read and the comparison did not hold. A missing
// operand, or one of the wrong type, has a trace of its own.
const char* const FALSE = "[{}] -> Failure: Comparison is false";
// Comparisons name the target by its JSON pointer.
const char* const NO_TARGET = "[{}] -> Failure: Target field '/_t' not found";
// The same text serves for a reference that is absent and for one that holds the wrong type.
const char* const NO_REFERENCE = "[{}] -> Failure: Reference not found";

// One comparison on the target _t. The event's value is the left side and the argument the right
// side, so number_gt with 2.5 holds for a _t of 3.
struct Compared
{
    const char* helper;
    OpArgs args;
    const char* event;
    bool success;
};

// Works out the expected trace from the result, so a failing row always means a false comparison.
// Rows with a missing or mistyped operand do not fit this table and have to call runCases
// themselves.
void runTable(const std::vector<Compared>& table)
{
    for (const auto& c : table)
    {
        runCases("_t", c.helper, c.args, {{c.event, c.success, c.success ? OK : FALSE}});
    }
}
} // namespace

TEST(Comparison, NumberKinds)
{
    // Signed and unsigned values must be compared by their value. If -1 were converted to unsigned
    // it would become 2^64 - 1, and the row that expects them to be unequal would fail. In the
    // same way 2^63, which does not fit a signed integer, must still be greater than 2^63 - 1.
    // Once one side is a double, the other is compared as a double too, so 2^53 + 1 and 2^53 count
    // as equal: gt is false and gte is true.
    runTable({
        {"number_eq", {val("5")}, R"({"_t": 5.0})", true},
        {"number_eq", {val("5")}, R"({"_t": 5})", true},
        {"number_ne", {val("5")}, R"({"_t": 5.5})", true},
        // -1 against an unsigned 2^64 - 1.
        {"number_lt", {val("18446744073709551615")}, R"({"_t": -1})", true},
        {"number_eq", {val("18446744073709551615")}, R"({"_t": -1})", false},
        {"number_gt", {val("-1")}, R"({"_t": 18446744073709551615})", true},
        {"number_gt", {val("9223372036854775807")}, R"({"_t": 9223372036854775808})", true},
        // 2^53 + 1 becomes 2^53 as a double.
        {"number_gt", {val("9007199254740993")}, R"({"_t": 9007199254740992.0})", false},
        {"number_gte", {val("9007199254740993")}, R"({"_t": 9007199254740992.0})", true},
        {"number_gte", {val("2")}, R"({"_t": 2})", true},
        {"number_lte", {val("2")}, R"({"_t": 3})", false},
        {"number_lt", {val("-2.5")}, R"({"_t": -3})", true},
    });
}

TEST(Comparison, NaNPassesOnlyNotEqual)
{
    // A NaN target cannot come from JSON text: write it into the event.
    for (const auto& [helper, holds] : {std::pair {"number_eq", false},
                                        std::pair {"number_ne", true},
                                        std::pair {"number_gt", false},
                                        std::pair {"number_gte", false},
                                        std::pair {"number_lt", false},
                                        std::pair {"number_lte", false}})
    {
        // The term's function is called directly here because the event is built by hand and not
        // parsed from text.
        const auto term = buildFilter("_t", helper, {val("1")}, true);
        auto event = std::make_shared<json::Json>("{}");
        event->setDouble(std::nan(""), "/_t");
        const auto result = term->getPtr<TransformTerm>()->getFn()(event);
        // NaN is unordered, so only "not equal" holds. This rules out shortcuts such as computing
        // lte as the opposite of gt, which would let NaN pass.
        EXPECT_EQ(result.success(), holds) << helper;
    }
}

TEST(Comparison, NumberFieldsAndErrors)
{
    // Values are not converted: the text "3" in the target counts as a missing target, and the
    // text "2" in the reference as a missing reference.
    runCases("_t", "number_gt", {ref("_r")},
             {
                 {R"({"_t": 3, "_r": 2.5})", true, OK},
                 {R"({"_t": 2, "_r": 2})", false, FALSE},
                 {R"({"_t": 3})", false, NO_REFERENCE},
                 {R"({"_t": 3, "_r": "2"})", false, NO_REFERENCE},
                 {R"({"_t": "3", "_r": 2})", false, NO_TARGET},
                 {R"({"_r": 2})", false, NO_TARGET},
             });
    // A literal must be a JSON number. The refusal prints it as JSON, which is why the text 5
    // appears in quotes.
    expectBuildError("_t", "number_eq", {text("5")}, "Expected a number but got '\"5\"'.");
    expectBuildError("_t", "number_eq", {val("[5]")}, "Expected a number but got '[5]'.");
    // The reference is judged by the schema at build time, and the refusal names its JSON type,
    // string.
    expectBuildError("_t", "number_lt", {ref("str")},
                     "Expected a reference of type 'number' but got reference 'str' of type 'string'");
    expectBuildError("_t", "number_lt", {val("1"), val("2")}, "Expected 1 arguments, got 2");
    EXPECT_NO_THROW(buildFilter("_t", "number_lt", {ref("num")}, false));
    // The token: a number helper on a text field.
    EXPECT_THROW(buildFilter("str", "number_lt", {val("1")}, false), std::runtime_error);
}

TEST(Comparison, Strings)
{
    // Texts are ordered by unsigned bytes. "B" is 0x42 and comes before "a", 0x61, while "é"
    // starts with 0xC3 in UTF-8 and comes after it; signed bytes would turn that row around. A
    // text that merely goes on is greater, so "abc" is greater than "ab". The 17-character rows
    // differ in the last byte or in the ninth, so a compare that works in blocks cannot miss its
    // tail or its middle. The starts_with rows also cover a target shorter than the prefix, which
    // must fail without reading past its end.
    runTable({
        {"string_eq", {text("abc")}, R"({"_t": "abc"})", true},
        {"string_eq", {val(R"("abc")")}, R"({"_t": "abcd"})", false},
        {"string_ne", {text("abc")}, R"({"_t": "abd"})", true},
        {"string_gt", {text("ab")}, R"({"_t": "abc"})", true},
        {"string_gt", {text("abc")}, R"({"_t": "abc"})", false},
        {"string_gte", {text("abc")}, R"({"_t": "abc"})", true},
        // Bytes, upper case first.
        {"string_lt", {text("a")}, R"({"_t": "B"})", true},
        {"string_lt", {text("a")}, R"({"_t": "\u00e9"})", false},
        {"string_lte", {text("b")}, R"({"_t": "a"})", true},
        {"starts_with", {text("ab")}, R"({"_t": "abc"})", true},
        {"starts_with", {text("abcd")}, R"({"_t": "abc"})", false},
        {"contains", {text("bc")}, R"({"_t": "abcd"})", true},
        {"contains", {text("x")}, R"({"_t": ""})", false},
        {"ends_with", {text("cd")}, R"({"_t": "abcd"})", true},
        // A constant compared by its lengths and bytes: each length the byte
        // compare reads differently, a difference at either end.
        {"string_eq", {text("")}, R"({"_t": ""})", true},
        {"string_eq", {text("")}, R"({"_t": "a"})", false},
        {"string_eq", {text("abcdefg")}, R"({"_t": "abcdefg"})", true},
        {"string_eq", {text("abcdefgh")}, R"({"_t": "xbcdefgh"})", false},
        {"string_eq", {text("abcdefghijklmnopq")}, R"({"_t": "abcdefghijklmnopq"})", true},
        {"string_eq", {text("abcdefghijklmnopq")}, R"({"_t": "abcdefghijklmnopx"})", false},
        {"string_eq", {text("abcdefghijklmnopq")}, R"({"_t": "abcdefghXjklmnopq"})", false},
        {"string_ne", {text("abcdefghijklmnopq")}, R"({"_t": "abcdefghijklmnopq"})", false},
        {"string_ne", {text("abc")}, R"({"_t": "ab"})", true},
        {"starts_with", {text("abc")}, R"({"_t": "abc"})", true},
        {"starts_with", {text("abc")}, R"({"_t": ""})", false},
        {"starts_with", {text("abcdefghijklmnopq")}, R"({"_t": "abcdefghijklmnopqrs"})", true},
        {"starts_with", {text("abcdefghijklmnopq")}, R"({"_t": "abcdefghijklmnoXqrs"})", false},
    });
    // No string there: neither equal nor unequal.
    for (const auto* helper : {"string_eq", "string_ne", "starts_with"})
    {
        // string_ne is therefore not the plain opposite of string_eq: when the target is a number
        // or missing, both fail.
        runCases("_t", helper, {text("a")}, {{R"({"_t": 1})", false, NO_TARGET}, {"{}", false, NO_TARGET}});
    }
    // Here too nothing is converted: the number 1 and the text "1" do not match. The failure then
    // names the operand that is not a string.
    runCases("_t", "string_eq", {ref("_r")},
             {
                 {R"({"_t": "a", "_r": "a"})", true, OK},
                 {R"({"_t": "a"})", false, NO_REFERENCE},
                 {R"({"_t": "a", "_r": 1})", false, NO_REFERENCE},
                 {R"({"_t": 1, "_r": "1"})", false, NO_TARGET},
             });
    // An empty text from a field: every text starts with it, none contains it.
    runCases("_t", "starts_with", {ref("_r")}, {{R"({"_t": "a", "_r": ""})", true, OK}});
    // A plain substring search finds an empty text everywhere, so contains needs a check of its
    // own to give false here.
    runCases("_t", "contains", {ref("_r")}, {{R"({"_t": "a", "_r": ""})", false, FALSE}});
}

TEST(Comparison, StringErrors)
{
    // An empty literal is refused for starts_with and contains at build time. string_eq accepts
    // one, because comparing with an empty text is a useful test.
    expectBuildError("_t", "starts_with", {text("")}, "{} function: Expected a non-empty string but got an empty one");
    expectBuildError("_t", "contains", {val(R"("")")}, "{} function: Expected a non-empty string but got an empty one");
    EXPECT_NO_THROW(buildFilter("_t", "string_eq", {text("")}, false));
    expectBuildError("_t", "string_eq", {val("1")}, "{} function: Expected a string but got 1.");
    expectBuildError("_t", "string_lt", {ref("num")},
                     "{} function: Expected a reference of type 'string' but got reference 'num' of type 'number'");
    expectBuildError("_t", "string_gt", {}, "Expected 1 arguments, got 0");
}

TEST(Comparison, EndsWith)
{
    // This helper writes the target as a dot path, _t.a, where the other comparisons use a
    // pointer, and its failure texts are its own. Do not expect the shared traces here, apart from
    // the one for success.
    runCases("_t.a", "ends_with", {text("long suffix")},
             {
                 {R"({"_t": {"a": "a long suffix"}})", true, OK},
                 {R"({"_t": {"a": "suffix"}})", false, "[{}] -> Failure: String does not end with '_t.a'"},
                 {R"({"_t": {"a": 1}})", false, "[{}] -> Failure: Target field '_t.a' not found or is not a string"},
             });
    // An empty text from a field is accepted and every string ends with it, although an empty
    // literal is refused below. An array is not a string, even when its only element is one.
    runCases("_t", "ends_with", {ref("_r")},
             {
                 {R"({"_t": "abc", "_r": "bc"})", true, OK},
                 {R"({"_t": "abc", "_r": ""})", true, OK},
                 {R"({"_t": "abc"})", false, "[{}] -> Failure: Reference not found or is not a string"},
                 {R"({"_t": "abc", "_r": ["c"]})", false, "[{}] -> Failure: Reference not found or is not a string"},
             });
    expectBuildError("_t", "ends_with", {val("1")}, "{} function: Expected string value for parameter 1 but got '1'");
    expectBuildError("_t", "ends_with", {text("")}, "{} function: Expected a non-empty string but got an empty one");
    // The check goes by schema type and not by JSON type, so an ip field is refused although its
    // values are strings in JSON.
    expectBuildError("_t", "ends_with", {ref("ip")}, "Reference 'ip' is of type 'ip' but expected 'keyword' or 'text'");
    expectBuildError("_t", "ends_with", {text("a"), text("b")}, "Expected 1 arguments, got 2");
}
