// Tests of int_calculate and float_calculate: left folds and refusals.
#include <gtest/gtest.h>

#include "builders/helpers/arithmetic.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// The flag picks the number kind: true works on 64-bit integers, false on doubles. Both builders
// are shared by the tests below, which pass the operation's name as the first argument.
const auto intCalc = getOpBuilderHelperCalc(true);
const auto floatCalc = getOpBuilderHelperCalc(false);

// Puts the operation's name in front of the operands, so the argument count is one more than the
// operand count: call("sum", {val("1")}) makes two arguments.
OpArgs call(const char* word, std::initializer_list<std::shared_ptr<Argument>> operands)
{
    OpArgs args {text(word)};
    args.insert(args.end(), operands);
    return args;
}

// These are the traces of failures met while an event is processed. A zero divisor given as a
// literal has another text, because it is refused when the operation is built.
constexpr const char* INT_OVERFLOW = "[op] -> Failure: operation result in integer Overflown";
constexpr const char* FLOAT_OVERFLOW = "[op] -> Failure: operation result in float Overflown";
constexpr const char* BY_ZERO = "\"op\" function: Division by zero";
} // namespace

TEST(IntCalculateHelper, FoldsLeftToRight)
{
    // The fields cover a zero divisor, a whole number stored as a double and a number stored as
    // text. The field m is left out on purpose, to be the missing one.
    const auto event = R"({"z": 0, "d": 3.0, "s": "3", "i": 4})";
    // Each step takes the result so far as its left side: 10 - 3 = 7, then 7 - 2 = 5. Division
    // drops the fraction towards zero, so -7 / 2 gives -3, not -4. Overflow also covers the
    // smallest integer divided by -1, whose result 2^63 is one more than the largest integer, and
    // 2^62 * 2, which is the same number. A zero factor beside the smallest integer must not be
    // taken for an overflow. The field d is refused although 3.0 is whole.
    runCases(intCalc,
             {
                 {call("sum", {val("1"), val("2"), ref("i")}), event, true, "7", "[op] -> Success"},
                 {call("sub", {val("10"), val("3"), val("2")}), event, true, "5", "[op] -> Success"},
                 {call("div", {val("7"), val("2")}), event, true, "3", "[op] -> Success"},
                 {call("div", {val("-7"), val("2")}), event, true, "-3", "[op] -> Success"},
                 {call("div", {val("0"), val("5")}), event, true, "0", "[op] -> Success"},
                 {call("mul", {val("0"), val("-9223372036854775808")}), event, true, "0", "[op] -> Success"},
                 {call("sum", {val("9223372036854775807"), val("1")}), event, false, "null", INT_OVERFLOW},
                 {call("sub", {val("-9223372036854775808"), val("1")}), event, false, "null", INT_OVERFLOW},
                 {call("mul", {val("4611686018427387904"), val("2")}), event, false, "null", INT_OVERFLOW},
                 {call("div", {val("-9223372036854775808"), val("-1")}), event, false, "null", INT_OVERFLOW},
                 {call("div", {val("1"), ref("z")}), event, false, "null", BY_ZERO},
                 {call("sum", {ref("d"), val("1")}),
                  event,
                  false,
                  "null",
                  "[op] -> Failure: Reference not found or not an integer: d"},
                 // Fields are all read first: the unusable one is named, not the overflow.
                 {call("sum", {val("9223372036854775807"), val("1"), ref("s"), ref("m")}),
                  event,
                  false,
                  "null",
                  "[op] -> Failure: Reference not found or not an integer: s"},
             });
}

TEST(FloatCalculateHelper, FoldsLeftToRight)
{
    // Negative zero compares equal to zero, so dividing by the field z must fail like dividing by
    // 0.
    const auto event = R"({"z": -0.0, "i": 3, "s": "1"})";
    // Results are doubles even for whole operands, hence 3.0 for 1 + 2, and an integer field such
    // as i is accepted. The two ends of the range differ: 1e-200 * 1e-200 is too small for a
    // double and becomes 0.0 with success, while 1e200 * 1e200 is too large and fails.
    runCases(floatCalc,
             {
                 {call("sum", {val("1"), val("2")}), event, true, "3.0", "[op] -> Success"},
                 {call("div", {val("1"), val("4")}), event, true, "0.25", "[op] -> Success"},
                 {call("mul", {ref("i"), val("0.5")}), event, true, "1.5", "[op] -> Success"},
                 {call("mul", {val("1e-200"), val("1e-200")}), event, true, "0.0", "[op] -> Success"},
                 {call("mul", {val("1e200"), val("1e200")}), event, false, "null", FLOAT_OVERFLOW},
                 {call("div", {val("1"), ref("z")}), event, false, "null", BY_ZERO},
                 {call("sum", {val("1"), ref("s")}),
                  event,
                  false,
                  "null",
                  "[op] -> Failure: Reference not found or not a number: s"},
             });
}

TEST(CalculateHelpers, Refusals)
{
    // These refusals come at build time, without an event. An integer literal is judged by how it
    // is stored and not by its value, so 3.0 is refused just like 2.5.
    expectRefusal(intCalc, call("sum", {val("2.5"), val("1")}), "Expected 'int64_t' parameter but got type 'number'");
    expectRefusal(intCalc, call("sum", {val("3.0"), val("1")}), "Expected 'int64_t' parameter but got type 'number'");
    expectRefusal(
        floatCalc, call("sum", {val(R"("1")"), val("1")}), "Expected 'number' parameter but got type 'string'");
    // A literal divisor is known at build time, so zero is refused there. For a field the same
    // check has to wait for the event.
    expectRefusal(intCalc, call("div", {val("1"), val("0")}), "Division by zero is not allowed");
    expectRefusal(floatCalc, call("div", {val("1"), val("-0.0")}), "Division by zero is not allowed");
    // Operation names are matched with their case, so only the lower-case spelling works.
    expectRefusal(intCalc, call("SUM", {val("1"), val("2")}), "Operation 'SUM' not supported");
    expectRefusal(intCalc, {val("1"), val("1"), val("2")}, "Expected 'string' parameter but got type 'number'");
    expectRefusal(intCalc, {ref("op"), val("1"), val("2")}, "Expected argument 1 to be a value");
    // Two limits apply here. One operand plus the name makes two arguments, which passes the range
    // of 2 to 150 and then fails the need for two operands. The name alone already fails the
    // range.
    expectRefusal(intCalc, call("sum", {val("1")}), "Expected at least two operands");
    expectRefusal(intCalc, {text("sum")}, "Expected between 2 and 150 arguments, got 1");
    expectRefusal(intCalc, OpArgs(151, text("sum")), "Expected between 2 and 150 arguments, got 151");
    expectRefusal(intCalc,
                  call("sum", {ref("str"), val("1")}),
                  "Expected 'INTEGER', 'SHORT' or 'LONG' reference but got reference 'str' of type 'keyword'");
    expectRefusal(floatCalc,
                  call("sum", {ref("str"), val("1")}),
                  "Expected a number reference but got reference 'str' of type 'keyword'");
    // The float form takes the LONG field num, which the schema knows. The temporary fixture lives
    // until the end of this expression, which is long enough because the operation is only built
    // and not run.
    EXPECT_NO_THROW(floatCalc(call("sum", {ref("num"), ref("custom")}), HelperFixture().ctx));
}
