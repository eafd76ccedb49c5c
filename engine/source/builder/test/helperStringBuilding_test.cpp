// Tests of concat and join.
#include <gtest/gtest.h>

#include "builders/helpers/stringBuilding.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
OpArgs manyArgs(std::size_t count)
{
    return OpArgs(count, ref("a"));
}
} // namespace

TEST(ConcatHelper, JoinsFieldsAndLiterals)
{
    const auto event = R"({"s": "x", "d": 2.5, "i": -7, "o": {"k": [1]}, "b": true, "u": 18446744073709551615})";
    runCases(opBuilderHelperStringConcat(false),
             {
                 {{text("a"), val("1"), val(R"({"k": 2.5})")}, "{}", true, R"("a1{\"k\":2.5}")", "[op] -> Success"},
                 {{ref("s"), ref("d"), ref("i"), ref("o"), val("2.5")},
                  event,
                  true,
                  R"("x2.500000-7{\"k\":[1]}2.5")",
                  "[op] -> Success"},
                 {{ref("s"), ref("a.b")}, event, false, "null", "op -> Failure: Reference '/a/b' not found"},
                 {{ref("s"), ref("b")}, event, false, "null", "op -> Failure: Parameter '/b' type cannot be handled"},
                 {{ref("s"), ref("u")}, event, false, "null", "op -> Failure: Parameter '/u' type cannot be handled"},
             });
    runCases(
        opBuilderHelperStringConcat(true),
        {
            {{ref("s"), text("-"), ref("a.b")}, event, true, R"("x-")", "[op] -> Success"},
            {{text("-"), ref("a.b"), ref("c")}, event, false, "null", "op -> Failure: No reference could be resolved"},
            {{ref("s"), ref("b")}, event, false, "null", "op -> Failure: Parameter '/b' type cannot be handled"},
        });
}

TEST(ConcatHelper, Refusals)
{
    const auto concat = opBuilderHelperStringConcat(false);
    const auto concatAny = opBuilderHelperStringConcat(true);
    expectRefusal(concat, {ref("a")}, "Expected between 2 and 150 arguments, got 1");
    expectRefusal(concat, manyArgs(151), "Expected between 2 and 150 arguments, got 151");
    EXPECT_NO_THROW(concat(manyArgs(150), HelperFixture().ctx));
    expectRefusal(concatAny,
                  {text("a"), val("1")},
                  "Expected at least one reference argument; use 'concat' to join literals only");
    expectRefusal(concat, {ref("a"), val("true")}, "Expected 'string/number/object' parameter but got type 'bool'");
    expectRefusal(concat, {ref("a"), val("[1]")}, "Expected 'string/number/object' parameter but got type 'array'");
    expectRefusal(concat,
                  {ref("flag"), ref("a")},
                  "Expected 'string/number/object' reference but got reference 'flag' of type 'boolean'");
}

TEST(JoinHelper, JoinsStrings)
{
    runCases(
        opBuilderHelperStringFromArray,
        {
            {{ref("l"), text(", ")}, R"({"l": ["a", "b", "c"]})", true, R"("a, b, c")", "[op] -> Success"},
            {{ref("l"), val(R"("")")}, R"({"l": ["a", "b"]})", true, R"("ab")", "[op] -> Success"},
            {{ref("l"), text(",")}, R"({"l": ["a"]})", true, R"("a")", "[op] -> Success"},
            {{ref("l"), text(",")}, R"({"l": []})", true, R"("")", "[op] -> Success"},
            {{ref("l"), text(",")},
             R"({"l": ["a", 1]})",
             false,
             "null",
             "[op] -> Failure: Array member from 'l' should be a string"},
            {{ref("l"), text(",")}, R"({"l": "a"})", false, "null", "[op] -> Failure: Parameter 'l' type is not array"},
            {{ref("l"), text(",")}, R"({})", false, "null", "[op] -> Failure: Parameter 'l' reference not found"},
        });
    expectRefusal(opBuilderHelperStringFromArray, {ref("l")}, "Expected 2 arguments, got 1");
    expectRefusal(opBuilderHelperStringFromArray, {text("l"), text(",")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperStringFromArray, {ref("l"), ref("s")}, "Expected argument 2 to be a value");
    expectRefusal(
        opBuilderHelperStringFromArray, {ref("l"), val("1")}, "Expected 'string' parameter but got type 'number'");
    expectRefusal(opBuilderHelperStringFromArray,
                  {ref("num"), text(",")},
                  "Expected array of 'string' but got array of 'number'");
}
