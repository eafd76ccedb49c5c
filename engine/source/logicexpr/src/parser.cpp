// Checks the order of expression tokens, orders them by precedence into postfix
// and builds the tree with an operand stack.
#include <logicexpr/parser.hpp>

#include <vector>

namespace logicexpr::parser
{
using Operator = details::OpToken<details::DefaultPrecedencePolicy>;

// Turns a flat token list into an expression tree by the shunting-yard method. buildTree checks
// each token's place, then sends terms straight to a postfix queue while operators wait on a stack
// until leavesBefore, a closing parenthesis or the end of input releases them. Expression::create
// then folds the queue with a stack of operands. For (a OR b) AND c the queue is a, b, OR, c, AND.
// Mistakes are reported by exceptions, some from the order check and some not until the fold.
Expression::Expression(Token token, std::shared_ptr<Expression> first, std::shared_ptr<Expression> second)
    : token(std::move(token))
    , first(std::move(first))
    , second(std::move(second))
{
}

std::shared_ptr<Expression>
Expression::create(Token token, std::shared_ptr<Expression> first, std::shared_ptr<Expression> second)
{
    return std::shared_ptr<Expression>(new Expression(std::move(token), std::move(first), std::move(second)));
}

std::shared_ptr<Expression> Expression::create(const std::deque<Token>& postfix)
{
    std::vector<std::shared_ptr<Expression>> operands;
    auto pop = [&operands]()
    {
        if (operands.empty())
        {
            // An expression that ends in an operator is caught here: a AND gives the queue a, AND,
            // where the right operand takes a and nothing is left for the other.
            throw std::logic_error("Engine logic expression parser: Got unbalanced expression.");
        }
        auto operand = std::move(operands.back());
        operands.pop_back();
        return operand;
    };

    for (const auto& token : postfix)
    {
        if (token->isParenthOpen())
        {
            throw std::logic_error(R"(Engine logic expression parser: Got invalid token "PARENTHESIS_OPEN".)");
        }
        if (token->isParenthClose())
        {
            throw std::logic_error(R"(Engine logic expression parser: Got invalid token "PARENTHESIS_CLOSE".)");
        }
        if (token->isUnaryOperator())
        {
            operands.push_back(create(token, pop()));
        }
        else if (token->isBinaryOperator())
        {
            // The right operand was pushed last and comes off first; it lands in first and the
            // left one in second, the layout the evaluator's walk depends on.
            auto right = pop();
            auto left = pop();
            operands.push_back(create(token, std::move(right), std::move(left)));
        }
        else
        {
            operands.push_back(create(token));
        }
    }

    auto root = pop();
    if (!operands.empty())
    {
        throw std::logic_error("Engine logic expression parser: Got unbalanced expression.");
    }
    return root;
}

namespace details
{
bool isSpace(char c)
{
    // A fixed list keeps the answer independent of the locale, and a negative char simply matches
    // nothing.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Token readKeyword(std::string_view text, std::size_t pos)
{
    // A prefix match needs no space after a keyword, so AND( reads as AND and a parenthesis. Case
    // matters. The tokenizer comes here after the term parser has refused this position.
    const auto rest = text.substr(pos);
    if (rest.starts_with("OR"))
    {
        return OrToken<>::create(pos);
    }
    if (rest.starts_with("AND"))
    {
        return AndToken<>::create(pos);
    }
    if (rest.starts_with("NOT"))
    {
        return NotToken<>::create(pos);
    }
    if (rest.starts_with("("))
    {
        return ParenthOpenToken::create(pos);
    }
    if (rest.starts_with(")"))
    {
        return ParenthCloseToken::create(pos);
    }
    return nullptr;
}

namespace
{
std::string position(const Token& token)
{
    return "at position '" + std::to_string(token->pos()) + "'";
}

// Tokens must alternate between operands and binary operators.
void checkOrder(const Token& token, bool& expectOperand)
{
    if (token->isTerm())
    {
        if (!expectOperand)
        {
            throw std::runtime_error("Unexpected token TERM '" + token->text() + "' " + position(token));
        }
        expectOperand = false;
    }
    else if (token->isUnaryOperator())
    {
        // NOT and an opening parenthesis leave expectOperand true, since an operand must still
        // follow; that is why () is refused at the closing one.
        if (!expectOperand)
        {
            throw std::runtime_error("Unexpected unary operator 'NOT' " + position(token));
        }
    }
    else if (token->isBinaryOperator())
    {
        if (expectOperand)
        {
            throw std::runtime_error("Unexpected binary operator '" + token->text() + "' " + position(token));
        }
        expectOperand = true;
    }
    else if (token->isParenthOpen())
    {
        if (!expectOperand)
        {
            throw std::runtime_error("Unexpected parenthesis '(' " + position(token));
        }
    }
    else if (token->isParenthClose())
    {
        if (expectOperand)
        {
            throw std::runtime_error("Unexpected parenthesis ')' " + position(token));
        }
    }
}

// Whether the stacked operator leaves before the arriving one: AND and OR
// associate to the left, NOT to the right.
bool leavesBefore(const Token& stacked, const Token& arriving)
{
    // Both must be operators, as the cast throws for a parenthesis. At equal precedence a stacked
    // NOT stays, so NOT NOT a becomes NOT (NOT a), while a stacked AND leaves for a second AND and
    // a AND b AND c becomes (a AND b) AND c.
    const auto stackedPrecedence = stacked->getPtr<Operator>()->precedence();
    const auto arrivingPrecedence = arriving->getPtr<Operator>()->precedence();
    return stackedPrecedence > arrivingPrecedence
           || (stackedPrecedence == arrivingPrecedence && (arriving->isAnd() || arriving->isOr()));
}
} // namespace

std::shared_ptr<Expression> buildTree(const std::deque<Token>& tokens)
{
    std::deque<Token> output;
    std::vector<Token> operators;
    bool expectOperand = true;

    for (const auto& token : tokens)
    {
        checkOrder(token, expectOperand);

        if (token->isTerm())
        {
            output.push_back(token);
        }
        else if (token->isParenthOpen())
        {
            operators.push_back(token);
        }
        else if (token->isParenthClose())
        {
            while (!operators.empty() && !operators.back()->isParenthOpen())
            {
                output.push_back(std::move(operators.back()));
                operators.pop_back();
            }
            if (operators.empty())
            {
                throw std::runtime_error("Parenthesis are not balanced");
            }
            // Drops the opening parenthesis; the postfix order already carries the grouping.
            operators.pop_back();
        }
        else
        {
            // The parenthesis test must precede leavesBefore, and it stops operators outside a
            // group from being released inside it.
            while (!operators.empty() && !operators.back()->isParenthOpen() && leavesBefore(operators.back(), token))
            {
                output.push_back(std::move(operators.back()));
                operators.pop_back();
            }
            operators.push_back(token);
        }
    }

    while (!operators.empty())
    {
        // An opening parenthesis still waiting here was never closed, as in (a.
        if (operators.back()->isParenthOpen())
        {
            throw std::runtime_error("Parenthesis are not balanced");
        }
        output.push_back(std::move(operators.back()));
        operators.pop_back();
    }

    return Expression::create(output);
}
} // namespace details
} // namespace logicexpr::parser
