// Tests of the check expression parser: tokens and positions, tokenizer failures, errors,
// precedence and associativity.
#include <string>

#include <gtest/gtest.h>

#include <logicexpr/parser.hpp>

#include "fixture.hpp"

namespace
{
using namespace logicexpr;
using logicexpr::test::termParser;

// Checks the parser in three layers: the raw tokens with positions and traces, the exact text of
// error messages, and the shape of the tree. Error tests go through a helper that turns the
// exception into a string, so a parse that unexpectedly succeeds shows up as a mismatch. Shape
// tests render the tree as nested calls and compare strings. The term parser of the fixture takes
// no upper-case letters, which keeps terms and keywords apart.
std::string parseError(std::string_view text)
{
    try
    {
        parser::parse(text, termParser());
    }
    catch (const std::runtime_error& e)
    {
        // parse rethrows a std::exception of another kind as a runtime_error, so the logic_error
        // of an unbalanced tree lands here too.
        return e.what();
    }
    return "no error";
}

TEST(LogicexprTokenize, TermsKeywordsAndPositions)
{
    // No spaces around the parentheses: b ends at the closing one and OR starts right after it, at
    // 12.
    auto result = parser::tokenize("a AND(NOT b)OR cd", termParser(), 0);
    ASSERT_TRUE(result.success());
    const auto& tokens = result.value();
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& token : tokens)
    {
        seen.emplace_back(token->text(), token->pos());
    }
    const std::vector<std::pair<std::string, std::size_t>> expected {
        {"a", 0}, {"AND", 2}, {"(", 5}, {"NOT", 6}, {"b", 10}, {")", 11}, {"OR", 12}, {"cd", 15}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(tokens[0]->isTerm());
    EXPECT_TRUE(tokens[1]->isAnd() && tokens[1]->isBinaryOperator() && tokens[1]->isOperator());
    EXPECT_TRUE(tokens[3]->isNot() && tokens[3]->isUnaryOperator());
    EXPECT_EQ(tokens[7]->getPtr<parser::TermToken<std::string>>()->value(), "cd");
    // The index is the length of the text, and each of the eight tokens left one trace.
    EXPECT_EQ(result.index(), 17u);
    EXPECT_EQ(result.trace().innerTraces->size(), 8u);
}

TEST(LogicexprTokenize, Failures)
{
    auto empty = parser::tokenize("", termParser(), 0);
    EXPECT_EQ(empty.trace().message, "Empty input");
    EXPECT_EQ(empty.index(), 0u);
    EXPECT_FALSE(empty.trace().innerTraces);

    auto blanks = parser::tokenize("   ", termParser(), 0);
    EXPECT_EQ(blanks.trace().message, "Empty input or spaces only");
    EXPECT_EQ(blanks.index(), 3u);

    auto unknown = parser::tokenize("a OR %b", termParser(), 0);
    ASSERT_TRUE(unknown.failure());
    EXPECT_EQ(unknown.trace().message, "Unkown token found");
    EXPECT_EQ(unknown.index(), 5u);
    // a and OR succeeded, then the failure at the percent sign adds the third.
    ASSERT_EQ(unknown.trace().innerTraces->size(), 3u);
    EXPECT_EQ(unknown.trace().innerTraces->back().message, "Unexpected token");
}

TEST(LogicexprParse, TokenizerFailureIsReported)
{
    // The report quotes the inner trace, Unexpected token, and not the outer message; the dash
    // stands for the one column before the caret.
    EXPECT_EQ(parseError(" %"),
              "Expression parsing failed.\nMain error: Unexpected token at 1\n %\n-^\n\nList of errors:\n"
              "Unexpected token at 1\n %\n-^\n");
    EXPECT_EQ(parseError(""), "Expression parsing failed.\nMain error: Empty input at 0\n\n^\n\nList of errors:\n"
                              "Empty input at 0\n\n^\n");
}

TEST(LogicexprParse, Errors)
{
    // a AND and NOT pass the order check, which never looks at the end of the list, and fail when
    // the tree is folded. In )AND( the order check speaks before the balance check. The last case
    // shows that a lower-case and is read as a term.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"a AND", "Engine logic expression parser: Got unbalanced expression."},
        {"NOT", "Engine logic expression parser: Got unbalanced expression."},
        {"AND a", "Unexpected binary operator 'AND' at position '0'"},
        {"a OR OR b", "Unexpected binary operator 'OR' at position '5'"},
        {"a NOT b", "Unexpected unary operator 'NOT' at position '2'"},
        {"a  bc", "Unexpected token TERM 'bc' at position '3'"},
        {"()", "Unexpected parenthesis ')' at position '1'"},
        {"a (b)", "Unexpected parenthesis '(' at position '2'"},
        {")AND(", "Unexpected parenthesis ')' at position '0'"},
        {"(a", "Parenthesis are not balanced"},
        {"a)", "Parenthesis are not balanced"},
        {"a and b", "Unexpected token TERM 'and' at position '2'"},
    };
    for (const auto& [text, message] : cases)
    {
        EXPECT_EQ(parseError(text), "Expression parsing failed." + message) << text;
    }
}

// Renders the parser tree with the left-hand operand first.
std::string render(const std::shared_ptr<parser::Expression>& node)
{
    if (node->token->isTerm())
    {
        return node->token->text();
    }
    if (node->token->isNot())
    {
        return "NOT(" + render(node->first) + ")";
    }
    // A swap of first and second in the parser would print b before a, so the expected strings fix
    // the operand layout too.
    return node->token->text() + "(" + render(node->second) + "," + render(node->first) + ")";
}

TEST(LogicexprParse, PrecedenceAndAssociativity)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"a OR b AND c", "OR(a,AND(b,c))"},
        {"(a OR b) AND c", "AND(OR(a,b),c)"},
        {"NOT a AND b", "AND(NOT(a),b)"},
        {"a AND NOT b", "AND(a,NOT(b))"},
        {"NOT NOT a", "NOT(NOT(a))"},
        {"a AND b AND c", "AND(AND(a,b),c)"},
        {"a OR b OR c", "OR(OR(a,b),c)"},
        {"a AND b OR c AND d", "OR(AND(a,b),AND(c,d))"},
        {"NOT (a OR b) AND c", "AND(NOT(OR(a,b)),c)"},
    };
    for (const auto& [text, tree] : cases)
    {
        EXPECT_EQ(render(parser::parse(text, termParser())), tree) << text;
    }
}

TEST(LogicexprParse, SiblingTokenIsRefused)
{
    auto token = parser::ParenthOpenToken::create(0);
    EXPECT_THROW(
        {
            try
            {
                token->getPtr<parser::TermToken<std::string>>();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Tried to get sibling token instead of derived token");
                // Passed on so that the outer EXPECT_THROW sees it; the inner catch is there to
                // check the text.
                throw;
            }
        },
        std::runtime_error);
}
} // namespace
