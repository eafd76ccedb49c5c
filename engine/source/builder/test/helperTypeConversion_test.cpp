// Tests of to_int, to_bool and to_string.
#include <gtest/gtest.h>

#include "builders/helpers/typeConversion.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// Values of the field f (JSON texts) and what the helper gives, null for a failure.
void expectConversions(const MapBuilder& builder,
                       const OpArgs& args,
                       const std::vector<std::pair<const char*, const char*>>& cases,
                       const char* failureTrace)
{
    for (const auto& [value, payload] : cases)
    {
        const auto event = fmt::format(R"({{"f": {}}})", value);
        const bool success = std::string(payload) != "null";
        expectOutcome(map(builder, args, event.c_str()), success, payload, success ? "[op] -> Success" : failureTrace);
    }
}
} // namespace

TEST(ToIntHelper, NumbersAndNumericTexts)
{
    const OpArgs truncate {ref("f")};
    const OpArgs round {ref("f"), text("round")};
    const char* notNumeric = "op -> Reference 'f' is not a number or a numeric string";
    const char* outOfRange = "op -> Reference 'f' is a number outside the 64-bit integer range";
    expectConversions(opBuilderHelperToInt,
                      truncate,
                      {{"1.9", "1"},
                       {"-1.9", "-1"},
                       {"7", "7"},
                       {R"("42")", "42"},
                       {R"("+42")", "42"},
                       {R"("-42")", "-42"},
                       {R"("1e3")", "1000"},
                       {R"("1.5e1")", "15"},
                       {R"("0042")", "42"},
                       {R"(".5")", "0"},
                       {"-9223372036854775808", "-9223372036854775808"}},
                      notNumeric);
    expectConversions(opBuilderHelperToInt,
                      round,
                      {{"1.5", "2"}, {"-1.5", "-2"}, {"2.5", "3"}, {"7", "7"}, {R"(".5")", "1"}},
                      notNumeric);
    expectConversions(opBuilderHelperToInt,
                      truncate,
                      {{R"("+-5")", "null"},
                       {R"("++5")", "null"},
                       {R"("+")", "null"},
                       {R"("--5")", "null"},
                       {R"("")", "null"},
                       {R"(" 42")", "null"},
                       {R"("0x1F")", "null"},
                       {R"("1_000")", "null"},
                       {R"("1e3e3")", "null"},
                       {R"("9223372036854775808")", "null"},
                       {R"("1e400")", "null"},
                       {R"("1e-400")", "null"},
                       {R"("9.3e18")", "null"},
                       {"true", "null"},
                       {"null", "null"}},
                      notNumeric);
    expectConversions(
        opBuilderHelperToInt, truncate, {{"9.3e18", "null"}, {"18446744073709551615", "null"}}, outOfRange);
    runCases(opBuilderHelperToInt,
             {{{ref("f")}, "{}", false, "null", "[op] -> Failure: Parameter 'f' reference not found"}});

    expectRefusal(opBuilderHelperToInt, {ref("f"), text("ROUND")}, "Operation 'ROUND' not supported");
    expectRefusal(opBuilderHelperToInt, {ref("f"), val("1")}, "Expected 'string' parameter but got type 'number'");
    expectRefusal(opBuilderHelperToInt, {ref("f"), ref("g")}, "Expected argument 2 to be a value");
    expectRefusal(
        opBuilderHelperToInt, {ref("f"), text("round"), text("x")}, "Expected between 1 and 2 arguments, got 3");
    expectRefusal(opBuilderHelperToInt,
                  {ref("obj")},
                  "Expected number or string reference but got reference 'obj' of type 'object'");
    EXPECT_NO_THROW(opBuilderHelperToInt({ref("str")}, HelperFixture().ctx));
}

TEST(ToBoolHelper, BooleansNumbersAndWords)
{
    expectConversions(opBuilderHelperToBool,
                      {ref("f")},
                      {{"true", "true"},
                       {"false", "false"},
                       {"0", "false"},
                       {"-3", "true"},
                       {"0.0", "false"},
                       {"-0.0", "false"},
                       {"0.5", "true"},
                       {R"("TRUE")", "true"},
                       {R"("False")", "false"},
                       {R"("1")", "null"},
                       {R"("yes")", "null"},
                       {R"("truex")", "null"},
                       {R"("")", "null"},
                       {"null", "null"},
                       {"18446744073709551615", "null"}},
                      "op -> Reference 'f' is not a boolean, a number or a 'true'/'false' string");
    expectRefusal(opBuilderHelperToBool, {ref("f"), ref("g")}, "Expected 1 arguments, got 2");
    expectRefusal(opBuilderHelperToBool, {text("f")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperToBool,
                  {ref("obj")},
                  "Expected boolean, number or string reference but got reference 'obj' of type 'object'");
}

TEST(ToStringHelper, TextForms)
{
    const char* other = "[op] -> Failure: Parameter is not a number, a boolean or a string: /f";
    expectConversions(opBuilderHelperNumberToString,
                      {ref("f")},
                      {{"-15", R"("-15")"},
                       {"2.5", R"("2.500000")"},
                       {"1e-7", R"("0.000000")"},
                       {"1e20", R"("100000000000000000000.000000")"},
                       {"false", R"("false")"},
                       {R"("x y")", R"("x y")"},
                       {"{}", "null"},
                       {"18446744073709551615", "null"}},
                      other);
    runCases(opBuilderHelperNumberToString,
             {{{ref("a.b")}, "{}", false, "null", "[op] -> Failure: Reference 'a.b' not found: /a/b"}});
    expectRefusal(opBuilderHelperNumberToString, {val("1")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperNumberToString, {}, "Expected 1 arguments, got 0");
}
