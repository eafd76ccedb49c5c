// Tests of check expressions in the helper term syntax: terms, predicates, bounded reports.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <builder/parsers/helperParsers.hpp>
#include <logicexpr/logicexpr.hpp>

// Check expressions read with the helper term syntax.
namespace
{
using builder::builders::parsers::getTermParser;
using builder::builders::parsers::HelperToken;
using Event = std::shared_ptr<std::string>;

// The positions are offsets in the source: the call takes 0 to 9, AND starts at 11, NOT at 15 and
// the comparison at 19. The last term contains spaces, so its extent is decided by the term parser
// and not by splitting at white space.
TEST(CheckExpression, TermsAndKeywords)
{
    auto tokens = logicexpr::parser::tokenize("exists($a) AND NOT $b == 1", getTermParser(), 0);
    ASSERT_TRUE(tokens.success());
    const auto& list = tokens.value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->text(), "exists($a)");
    EXPECT_EQ(list[0]->pos(), 0u);
    EXPECT_TRUE(list[1]->isAnd());
    EXPECT_EQ(list[1]->pos(), 11u);
    EXPECT_TRUE(list[2]->isNot());
    EXPECT_EQ(list[2]->pos(), 15u);
    EXPECT_EQ(list[3]->text(), "$b == 1");
    EXPECT_EQ(list[3]->pos(), 19u);
    // The token keeps the parsed helper along with its source text, so the builder does not need
    // to parse the term again.
    EXPECT_EQ(list[3]->getPtr<logicexpr::parser::TermToken<HelperToken>>()->value().name, "filter");

    // The term parser stops right behind the ')', so a keyword may follow without a space.
    auto glued = logicexpr::parser::tokenize("exists($a)AND exists($b)", getTermParser(), 0);
    ASSERT_TRUE(glued.success());
    ASSERT_EQ(glued.value().size(), 3u);
    EXPECT_TRUE(glued.value()[1]->isAnd());
}

TEST(CheckExpression, BuildsPredicateFromHelperTokens)
{
    std::vector<std::string> built;
    auto termBuilder = [&built](HelperToken& token) -> std::function<bool(const Event&)>
    {
        built.push_back(token.name + ":" + token.targetField.dotPath());
        const auto field = token.targetField.dotPath();
        return [field](const Event& event) { return event->find(field) != std::string::npos; };
    };
    auto predicate = logicexpr::buildDijstraEvaluator<Event, HelperToken>(
        "exists($x) AND ($y != 'q' OR NOT exists($z))", termBuilder, getTermParser());
    // Pins the order in which terms are built, which runs from the last term to the first. A
    // builder with side effects would notice a change.
    EXPECT_EQ(built, (std::vector<std::string> {"exists:z", "string_ne:y", "exists:x"}));
    // The condition is x AND (y OR NOT z). "x" passes through NOT z and "xy" through y; "xz" fails
    // because y is absent and z present, and "y" fails for want of x.
    EXPECT_TRUE(predicate(std::make_shared<std::string>("x")));
    EXPECT_TRUE(predicate(std::make_shared<std::string>("xy")));
    EXPECT_FALSE(predicate(std::make_shared<std::string>("xz")));
    EXPECT_FALSE(predicate(std::make_shared<std::string>("y")));
}

TEST(CheckExpression, UnreadableTextIsReported)
{
    try
    {
        // The '%' can start neither a call nor a comparison. The builder is never reached for a
        // result, so it may return an empty function.
        logicexpr::buildDijstraEvaluator<Event, HelperToken>(
            "exists($a) AND %", [](HelperToken&) { return std::function<bool(const Event&)>(); }, getTermParser());
        FAIL() << "built";
    }
    catch (const std::runtime_error& e)
    {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with this text. What follows it is left open.
        EXPECT_EQ(message.rfind("Expression parsing failed.\nMain error: Unexpected token at 15\n"
                                "exists($a) AND %\n---------------^\n",
                                0),
                  0u)
            << message;
    }
}
// Every term leaves failed alternatives behind; the report stays small.
TEST(CheckExpression, ReportOfALongExpressionIsBounded)
{
    std::string text;
    // Each round adds 15 characters, so 4400 rounds give 66000 and the '%' lands at that index.
    while (text.size() < 66000)
    {
        text += "exists($a) AND ";
    }
    text += "%";
    try
    {
        logicexpr::buildDijstraEvaluator<Event, HelperToken>(
            text, [](HelperToken&) { return std::function<bool(const Event&)>(); }, getTermParser());
        FAIL() << "built";
    }
    catch (const std::runtime_error& e)
    {
        const std::string message = e.what();
        const auto caret = std::to_string(text.size() - 1);
        // The "..." shows that the quoted source is cut at the front for an error this far in,
        // unlike the short expression above, which is quoted whole.
        EXPECT_EQ(message.rfind("Expression parsing failed.\nMain error: Unexpected token at " + caret + "\n...", 0), 0u)
            << message.substr(0, 300);
        // The bound is 65600 bytes, less than the 66001 characters of the expression, so a report
        // that quoted the whole text would already break it.
        EXPECT_LE(message.size(), 64u * 1024 + 64);
    }
}
} // namespace
