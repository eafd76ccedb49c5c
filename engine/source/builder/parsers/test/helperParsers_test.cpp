// Tests of the helper call parser: calls, punctuation failures, bounded reports, names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <builder/parsers/argParsers.hpp>
#include <builder/parsers/helperParsers.hpp>
#include <parsec/format.hpp>

namespace
{
using namespace builder::builders::parsers;

// Compares arguments by their text form, in which strings keep JSON quotes and references their
// '$'. A number 3 and a string "3" therefore stay distinct.
std::vector<std::string> argTexts(const HelperToken& token)
{
    std::vector<std::string> texts;
    for (const auto& arg : token.args)
    {
        texts.push_back(arg->text());
    }
    return texts;
}

// One call with its outcome. On failure the index is that of the report's main error, not the
// index of the result.
struct HelperCase
{
    std::string input;
    bool eofRequired;
    bool success;
    std::size_t index;
    // On success the argument texts, otherwise the report's main error.
    std::vector<std::string> args;
    std::string mainError;
};

class HelperParser : public ::testing::TestWithParam<HelperCase>
{
};

TEST_P(HelperParser, ReadsACall)
{
    const auto& c = GetParam();
    auto result = getHelperParser(c.eofRequired)(c.input, 0);
    ASSERT_EQ(result.success(), c.success) << c.input;
    if (c.success)
    {
        EXPECT_EQ(result.index(), c.index) << c.input;
        EXPECT_EQ(result.value().name, "f");
        // The call parser does not pick a target; a reference given first stays among the
        // arguments until the term parser moves it.
        EXPECT_EQ(result.value().targetField.dotPath(), "");
        EXPECT_EQ(argTexts(result.value()), c.args) << c.input;
    }
    else
    {
        // A failed call holds a tree of failures from all the attempted forms, so the test
        // compares the one that a report would name as the main error.
        const auto& main = parsec::findDeepestFailure(result.trace());
        EXPECT_EQ(main.message, c.mainError) << c.input;
        EXPECT_EQ(main.index, c.index) << c.input;
    }
}

// Omitted arguments read as null, so "f(,)" has two and "f()" none. Commas inside quotes or JSON
// do not separate. Calls do not nest: in "f(g(x))" the raw argument "g(x" ends at the first ')',
// and the second is left over, which succeeds at 6 or fails there depending on eofRequired. For
// "f(a b)" the main error names one of the tried forms at 2, not the missing separator.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    HelperParser,
    ::testing::Values(HelperCase {"f()", true, true, 3, {}, ""},
                      HelperCase {"f(  )", true, true, 5, {}, ""},
                      HelperCase {"f( 'a' , $b.c ,3)", true, true, 17, {R"("a")", "$b.c", "3"}, ""},
                      HelperCase {"f(a,)", true, true, 5, {R"("a")", "null"}, ""},
                      HelperCase {"f(,)", true, true, 4, {"null", "null"}, ""},
                      HelperCase {R"(f(a\ b))", true, true, 7, {R"("a b")"}, ""},
                      HelperCase {"f('a,b')", true, true, 8, {R"("a,b")"}, ""},
                      HelperCase {R"(f({"a": [1, 2]}, x))", true, true, 19, {R"({"a":[1,2]})", R"("x")"}, ""},
                      HelperCase {"f(12abc)", true, true, 8, {R"("12abc")"}, ""},
                      HelperCase {"f(a)x", false, true, 4, {R"("a")"}, ""},
                      HelperCase {"f(g(x))", false, true, 6, {R"("g(x")"}, ""},
                      HelperCase {"f (a)", true, false, 1, {}, "Parenthesis open expected"},
                      HelperCase {" f(a)", true, false, 0, {}, "Empty helper name"},
                      HelperCase {"(a)", true, false, 0, {}, "Empty helper name"},
                      HelperCase {"f(a b)", true, false, 2, {}, "Single quote expected"},
                      HelperCase {"f(a)x", true, false, 4, {}, "End of string expected"},
                      HelperCase {"f(a) ", true, false, 4, {}, "End of string expected"},
                      HelperCase {"f(g(x))", true, false, 6, {}, "End of string expected"},
                      HelperCase {"f(a", true, false, 2, {}, "Single quote expected"}));

TEST(HelperParser, PunctuationFailuresPointPastWhiteSpace)
{
    // The last argument must be closed: every form of it fails at the 'x'.
    auto result = getHelperParser(false)("f('a'  x)", 0);
    ASSERT_TRUE(result.failure());
    const auto failures = parsec::collectLeafFailures(result.trace());
    bool closeExpected = false;
    // Several forms are tried for the last argument and each leaves its own failure, so the test
    // looks for one match among them and does not rely on their order.
    for (const auto& failure : failures)
    {
        // The quoted argument ends at 5 and two spaces follow, so 7 is the position of the 'x',
        // the character really in the way.
        closeExpected |= failure.get().message == "Parenthesis close expected" && failure.get().index == 7;
    }
    EXPECT_TRUE(closeExpected);

    // Input ending in white space: the failure sits on its last character.
    auto open = getHelperParser(false)("f(a  ", 0);
    bool atLast = false;
    for (const auto& failure : parsec::collectLeafFailures(open.trace()))
    {
        // The raw argument ends at 3 and the text has 5 characters, so the skip stops at 4, on the
        // final space, and not at 5.
        atLast |= failure.get().message == "Parenthesis close expected" && failure.get().index == 4;
    }
    EXPECT_TRUE(atLast);
}

TEST(HelperParser, ReportOfALongCallIsBounded)
{
    std::string text = "f(";
    // Adds 3000 arguments of 5 characters, each leaving failed attempts in the trace. A report
    // that listed them without a limit would grow with the length of the call.
    while (text.size() < 15000)
    {
        text += "'a', ";
    }
    text += "'a' x)";
    auto result = getHelperParser(false)(text, 0);
    ASSERT_TRUE(result.failure());
    const auto report = parsec::formatError(text, result.trace(), false);
    EXPECT_EQ(report.rfind("\nMain error: ", 0), 0u);
    // The 'x' is the last character but one. Finding its failure shows that the limit on the
    // report does not cut away the one entry that explains the problem.
    EXPECT_NE(report.find("Parenthesis close expected at " + std::to_string(text.size() - 2) + "\n"), std::string::npos)
        << report.substr(0, 500);
    EXPECT_LE(report.size(), 64u * 1024);
}

// The name stops at the first character outside its set, here the '(' at 4, and leaves it for the
// next parser.
TEST(HelperNameParser, TakesLettersDigitsAndUnderscore)
{
    auto result = getHelperNameParser()("9_aZ(x", 0);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.value(), "9_aZ");
    EXPECT_EQ(result.index(), 4u);
    EXPECT_EQ(getHelperNameParser()("", 0).trace().message, "Empty helper name");
}

// One term with the helper it turns into: args holds what is left once the target has been taken
// out.
struct TermCase
{
    std::string input;
    bool success;
    std::string name;
    std::string target;
    std::vector<std::string> args;
    std::size_t index;
};

class TermParser : public ::testing::TestWithParam<TermCase>
{
};

// Parsing must stop at the end of the term without needing the end of the text, so the index is
// checked in each row.
TEST_P(TermParser, GivesHelperWithTarget)
{
    const auto& c = GetParam();
    auto result = getTermParser()(c.input, 0);
    ASSERT_TRUE(result.success()) << c.input;
    EXPECT_EQ(result.index(), c.index) << c.input;
    EXPECT_EQ(result.value().name, c.name) << c.input;
    EXPECT_EQ(result.value().targetField.dotPath(), c.target) << c.input;
    EXPECT_EQ(argTexts(result.value()), c.args) << c.input;
}

// Equality takes any right side, a reference or boolean included, and becomes "filter"; the other
// operators get their prefix from the literal's type, so 'x', "x" and a bare x all give string
// helpers. "contains($a.b, 'x', 2) AND" ends at 22, before the keyword. In "$a <> 1" the '<' is
// the operator and ">" the operand, ending at 5.
INSTANTIATE_TEST_SUITE_P(Cases,
                         TermParser,
                         ::testing::Values(TermCase {"exists($a)", true, "exists", "a", {}, 10},
                                           TermCase {"contains($a.b, 'x', 2) AND", true, "contains", "a.b",
                                                     {R"("x")", "2"}, 22},
                                           TermCase {"$a==1", true, "filter", "a", {"1"}, 5},
                                           TermCase {"$a == $b", true, "filter", "a", {"$b"}, 8},
                                           TermCase {"$a == true", true, "filter", "a", {"true"}, 10},
                                           TermCase {"$a != 'x'", true, "string_ne", "a", {R"("x")"}, 9},
                                           TermCase {R"($a != "x")", true, "string_ne", "a", {R"("x")"}, 9},
                                           TermCase {"$a >= 2.5", true, "number_gte", "a", {"2.5"}, 9},
                                           TermCase {"$a<5", true, "number_lt", "a", {"5"}, 4},
                                           TermCase {"$a > 5", true, "number_gt", "a", {"5"}, 6},
                                           TermCase {"$a > '5'", true, "string_gt", "a", {R"("5")"}, 8},
                                           TermCase {"$a <= -3", true, "number_lte", "a", {"-3"}, 8},
                                           TermCase {"$a < x", true, "string_lt", "a", {R"("x")"}, 6},
                                           TermCase {"$a >= abc", true, "string_gte", "a", {R"("abc")"}, 9},
                                           TermCase {"$a != 4", true, "number_ne", "a", {"4"}, 7},
                                           TermCase {"$a <> 1", true, "string_lt", "a", {R"(">")"}, 5},
                                           TermCase {"$a == hello world", true, "filter", "a", {R"("hello")"}, 11}));

// Each row checks two failures, because the main error of a report often belongs to the form the
// writer did not intend; the useful message is then found among the leaves.
struct TermFailure
{
    std::string input;
    // The report's main error.
    std::string mainError;
    // Not the furthest position reached: "$a > $b" has its main error at 0 although another
    // failure sits at 7.
    std::size_t mainIndex;
    // A failure that must be listed among the leaves.
    std::string leaf;
    std::size_t leafIndex;
};

class TermParserFailure : public ::testing::TestWithParam<TermFailure>
{
};

TEST_P(TermParserFailure, Reports)
{
    const auto& c = GetParam();
    auto result = getTermParser()(c.input, 0);
    ASSERT_TRUE(result.failure()) << c.input;
    // The term parser tries a call and then a comparison, so the trace holds failures from both,
    // and the main error may come from either.
    const auto& main = parsec::findDeepestFailure(result.trace());
    EXPECT_EQ(main.message, c.mainError) << c.input;
    EXPECT_EQ(main.index, c.mainIndex) << c.input;
    bool listed = false;
    for (const auto& failure : parsec::collectLeafFailures(result.trace()))
    {
        listed |= failure.get().message == c.leaf && failure.get().index == c.leafIndex;
    }
    // On a mismatch the full report is printed, which shows the failures that were actually
    // collected.
    EXPECT_TRUE(listed) << c.input << parsec::formatError(c.input, result.trace(), false);
}

// Shared beginning of the message; a row appends the reference's dot path, without the '$', and
// the closing quote.
const std::string refMessage =
    "Comparison operators only supports string or number values when using logic expressions, but got reference '";
// Here a row appends the literal as JSON text, so an omitted operand shows up as null.
const std::string valueMessage =
    "Comparison operators only supports string or number values when using logic expressions, but got '";

// Checks on meaning are reported behind the whole term: "$a > $b" at 7, "exists()" at 8. Operator
// failures point into the text instead, such as 3 for the '~' and 5, the end of the text, for "$a
// ". In the comparison rows the call form fails at 0 on the '$', which becomes the main error.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TermParserFailure,
    ::testing::Values(
        TermFailure {"exists()", "At least one argument with target field expected", 8, "Reference expected", 0},
        TermFailure {"exists('a')", "First argument must be a reference to target field", 11, "Reference expected", 0},
        TermFailure {"$a > $b", "Empty helper name", 0, refMessage + "b'", 7},
        TermFailure {"$a > $b.c", "Empty helper name", 0, refMessage + "b.c'", 9},
        TermFailure {"$a < true", "Empty helper name", 0, valueMessage + "true'", 9},
        TermFailure {"$a != ,", "Empty helper name", 0, valueMessage + "null'", 6},
        TermFailure {"$a > [1]", "Empty helper name", 0, valueMessage + "[1]'", 8},
        TermFailure {"$a = 1", "Empty helper name", 0, "Expected '='", 4},
        TermFailure {"$a ! 1", "Empty helper name", 0, "Expected '='", 4},
        TermFailure {"$a   ", "Empty helper name", 0, "Operator expected", 5},
        TermFailure {"$a ~ 1", "Empty helper name", 0, "Invalid operator", 3}));

// The escaped dot joins "a.b" into one key and the plain dot separates "c", so the path has two
// keys. The text form still shows the escape as written.
TEST(TermParser, TargetFieldKeepsPointer)
{
    auto result = getTermParser()(R"(exists($a\.b.c))", 0);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.value().targetField.jsonPath(), "/a.b/c");
    EXPECT_EQ(result.value().targetField.text(), R"($a\.b.c)");
}

// The operation parser cannot produce a literal on the left, so the token is built by hand to
// reach this check. The text "x" is not read, and the position 1 comes back unchanged.
TEST(OpToHelperTokenMonadic, LeftSideMustBeAReference)
{
    auto value = getHelperArgParser({})("1", 0).popValue();
    auto result = OpToHelperTokenMonadic(OperationToken {value, Operator::EQ, value})("x", 1);
    ASSERT_TRUE(result.failure());
    EXPECT_EQ(result.trace().message, "Left side of comparison operator must be a reference");
    EXPECT_EQ(result.index(), 1u);
}
} // namespace
