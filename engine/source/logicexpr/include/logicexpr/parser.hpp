// The parser of check expressions: AND, OR, NOT and parentheses around terms read
// by a term parser, into a tree built without recursion.
#pragma once
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <logicexpr/details/tree.hpp>
#include <logicexpr/token.hpp>
#include <parsec/format.hpp>
#include <parsec/parser.hpp>

namespace logicexpr::parser
{
// Node of the parsed expression. AND and OR hold their right-hand operand in
// first and their left-hand one in second; NOT uses first only.
class Expression : public std::enable_shared_from_this<Expression>
{
public:
    Token token;
    std::shared_ptr<Expression> first;
    std::shared_ptr<Expression> second;

    static std::shared_ptr<Expression>
    create(Token token, std::shared_ptr<Expression> first = nullptr, std::shared_ptr<Expression> second = nullptr);

    // Tree of a postfix token queue, built with an operand stack so that its
    // depth never costs call stack.
    static std::shared_ptr<Expression> create(const std::deque<Token>& postfix);

    ~Expression() { logicexpr::details::releaseChildren(*this); }

private:
    Expression(Token token, std::shared_ptr<Expression> first, std::shared_ptr<Expression> second);
};

namespace details
{
// Checks the order of the tokens, orders them by precedence and builds the tree.
std::shared_ptr<Expression> buildTree(const std::deque<Token>& tokens);

bool isSpace(char c);

// Keyword at the position, or null.
Token readKeyword(std::string_view text, std::size_t pos);
} // namespace details

template<typename T>
parsec::Result<std::deque<Token>>
tokenize(std::string_view text, const parsec::Parser<T>& termParser, std::size_t start)
{
    using Tokens = std::deque<Token>;
    if (text.empty())
    {
        return parsec::makeError<Tokens>("Empty input", 0);
    }

    Tokens tokens;
    parsec::Traces traces;
    auto pos = start;
    while (true)
    {
        while (pos < text.size() && details::isSpace(text[pos]))
        {
            ++pos;
        }
        if (pos >= text.size())
        {
            if (tokens.empty())
            {
                return parsec::makeError<Tokens>("Empty input or spaces only", pos, parsec::Traces {});
            }
            return parsec::makeSuccess<Tokens>(std::move(tokens), pos, std::nullopt, std::move(traces));
        }

        auto term = termParser(text, pos);
        if (term.success())
        {
            const auto end = term.index();
            tokens.push_back(TermToken<T>::create(term.popValue(), std::string(text.substr(pos, end - pos)), pos));
            traces.push_back(term.popTrace());
            pos = end;
            continue;
        }

        if (auto keyword = details::readKeyword(text, pos))
        {
            pos += keyword->text().size();
            tokens.push_back(std::move(keyword));
            traces.push_back(parsec::Trace {true, pos, std::nullopt, std::nullopt});
            continue;
        }

        traces.push_back(parsec::Trace {false, pos, "Unexpected token", std::nullopt});
        return parsec::makeError<Tokens>("Unkown token found", pos, std::move(traces));
    }
}

template<typename T>
std::shared_ptr<Expression> parse(std::string_view text, const parsec::Parser<T>& termParser)
{
    try
    {
        auto tokens = tokenize(text, termParser, 0);
        if (tokens.failure())
        {
            throw std::runtime_error(parsec::formatError(text, tokens.trace(), false));
        }
        return details::buildTree(tokens.value());
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(std::string("Expression parsing failed.") + e.what());
    }
}
} // namespace logicexpr::parser
