// Tests of the case, trim, replace and split helpers.
#include <gtest/gtest.h>

#include "builders/helpers/stringTransformation.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
MapBuilder caseBuilder(StringOperator op)
{
    return [op](const OpArgs& args, const BuildCtxPtr& ctx)
    { return opBuilderHelperStringTransformation(args, ctx, op); };
}

TransformBuilder trim(TrimSide side)
{
    return [side](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return trimBuilder(target, args, ctx, side); };
}
} // namespace

TEST(CaseHelpers, ConvertAsciiLetters)
{
    runCases(caseBuilder(StringOperator::UPPER),
             {
                 {{ref("s")}, R"({"s": "Stra\u00dfe 1a"})", true, R"("STRA\u00dfE 1A")", "[op] -> Success"},
                 {{ref("s")}, R"({})", false, "null", "[op] -> Failure: Reference not found"},
                 {{ref("s")}, R"({"s": 1})", false, "null", "[op] -> Failure: Reference is not a string"},
             });
    runCases(caseBuilder(StringOperator::LOWER),
             {{{text("ABC")}, R"({"ABC": 1})", true, R"("abc")", "[op] -> Success"}});

    const auto upper = caseBuilder(StringOperator::UPPER);
    expectRefusal(upper, {val("true")}, "Expected 'string' parameter but got type 'boolean'");
    expectRefusal(upper, {ref("num")}, "Expected 'string' reference but got reference 'num' of type 'number'");
    expectRefusal(upper, {}, "Expected 1 arguments, got 0");
}

TEST(TrimHelpers, RemoveCharactersAtTheEnds)
{
    const auto event = R"({"t": "\t a \n"})";
    runCases(trim(TrimSide::BOTH),
             {
                 {"t", {}, event, true, R"({"t": "a"})", "[op] -> Success"},
                 {"t", {text("xy")}, R"({"t": "xyaxyx"})", true, R"({"t": "a"})", "[op] -> Success"},
                 {"t", {text("xy")}, R"({"t": "xyyx"})", true, R"({"t": ""})", "[op] -> Success"},
                 {"t", {}, R"({"t": "a"})", true, R"({"t": "a"})", "[op] -> Success"},
                 {"t", {}, R"({"t": 5})", false, R"({"t": 5})", "[op] -> Failure: Target field 't' type is not string"},
                 {"t", {}, R"({})", false, R"({})", "[op] -> Failure: Target field 't' reference not found"},
             });
    runCases(trim(TrimSide::START), {{"t", {}, event, true, R"({"t": "a \n"})", "[op] -> Success"}});
    runCases(trim(TrimSide::END), {{"t", {}, event, true, R"({"t": "\t a"})", "[op] -> Success"}});

    expectRefusal(
        trim(TrimSide::BOTH), "t", {val(R"("")")}, "Expected parameter 1 to be a non-empty set of characters");
    expectRefusal(trim(TrimSide::BOTH), "t", {text("a"), text("b")}, "Expected between 0 and 1 arguments, got 2");
    expectRefusal(trim(TrimSide::BOTH), "t", {ref("a")}, "Expected argument 1 to be a value");
    expectRefusal(trim(TrimSide::BOTH), "t", {val("true")}, "Expected 'string' parameter but got type 'bool'");
    expectRefusal(trim(TrimSide::BOTH), "t", {}, "Field 't' is not allowed", "output/out/0");
}

TEST(ReplaceHelper, ReplacesEveryOccurrenceOnce)
{
    runCases(opBuilderHelperStringReplace,
             {
                 {"t", {text("aa"), text("b")}, R"({"t": "aaa"})", true, R"({"t": "ba"})", "[op] -> Success"},
                 {"t", {text("a"), text("aa")}, R"({"t": "aba"})", true, R"({"t": "aabaa"})", "[op] -> Success"},
                 {"t", {text("x"), val(R"("")")}, R"({"t": "xyx"})", true, R"({"t": "y"})", "[op] -> Success"},
                 {"t", {text("q"), text("r")}, R"({"t": "abc"})", true, R"({"t": "abc"})", "[op] -> Success"},
                 {"t",
                  {text("q"), text("r")},
                  R"({"t": null})",
                  false,
                  R"({"t": null})",
                  "[op] -> Failure: Target field 't' type is not string"},
             });
    expectRefusal(opBuilderHelperStringReplace, "t", {text("a")}, "Expected 2 arguments, got 1");
    expectRefusal(opBuilderHelperStringReplace, "t", {text("a"), ref("b")}, "Expected argument 2 to be a value");
    expectRefusal(
        opBuilderHelperStringReplace, "t", {text("a"), val("1")}, "Expected 'string' parameter but got type 'number'");
    expectRefusal(
        opBuilderHelperStringReplace, "t", {val(R"("")"), text("b")}, "First argument cannot be an empty string");
}

TEST(SplitHelper, PiecesIntoAnArray)
{
    const std::pair<const char*, const char*> segments[] = {
        {"a,b,c", R"(["a", "b", "c"])"},
        {",a,b", R"(["a", "b"])"},
        {"a,b,", R"(["a", "b"])"},
        {"a,,b", R"(["a", "", "b"])"},
        {",", "[]"},
        {",,", R"([""])"},
        {"", "[]"},
        {"abc", R"(["abc"])"},
    };
    for (const auto& [source, array] : segments)
    {
        const auto event = fmt::format(R"({{"s": "{}", "t": {{"old": 1}}}})", source);
        const auto after = fmt::format(R"({{"s": "{}", "t": {}}})", source, array);
        runCases(opBuilderHelperAppendSplitString,
                 {{"t", {ref("s"), text(",")}, event.c_str(), true, after.c_str(), "op -> Success"}});
    }
    runCases(
        opBuilderHelperAppendSplitString,
        {
            {"t.u",
             {ref("s"), text("::")},
             R"({"s": "a::b"})",
             true,
             R"({"s": "a::b", "t": {"u": ["a", "b"]}})",
             "op -> Success"},
            {"t", {ref("s"), text(":::")}, R"({"s": "ab"})", true, R"({"s": "ab", "t": ["ab"]})", "op -> Success"},
            {"t", {ref("s"), text(",")}, R"({})", false, R"({})", "op -> Reference 's' not found"},
            {"t", {ref("s"), text(",")}, R"({"s": 1})", false, R"({"s": 1})", "op -> Reference 's' is not a string"},
        });
    expectRefusal(
        opBuilderHelperAppendSplitString, "t", {text("s"), text(",")}, "Expected argument 1 to be a reference");
    expectRefusal(
        opBuilderHelperAppendSplitString, "t", {ref("s"), val(R"("")")}, "Separator cannot be an empty string");
    expectRefusal(opBuilderHelperAppendSplitString,
                  "t",
                  {ref("flag"), text(",")},
                  "Expected 'string' reference but got reference 'flag' of type 'boolean'");
}
