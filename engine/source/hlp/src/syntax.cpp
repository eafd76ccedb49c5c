// The syntax primitives and combinators as std::function parsers, over the fixed forms.
#include <hlp/syntax.hpp>

#include "syntaxFixed.hpp"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace hlp::syntax
{
using fixed::fail;
using fixed::succeed;

namespace parsers
{
Parser literal(std::string text, bool caseSensitive)
{
    if (caseSensitive)
    {
        return fixed::Literal(std::move(text));
    }

    for (auto& c : text)
    {
        // The cast matters: tolower is undefined for negative values, which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return [lowered = std::move(text)](std::string_view input) -> Result
    {
        // Keeps the index below in range. An empty text matches even an empty input here, while
        // the case-sensitive form refuses an empty input.
        if (input.size() < lowered.size())
        {
            return fail(input);
        }
        for (std::size_t i = 0; i < lowered.size(); ++i)
        {
            if (std::tolower(static_cast<unsigned char>(input[i])) != static_cast<unsigned char>(lowered[i]))
            {
                return fail(input);
            }
        }
        return succeed(input, lowered.size());
    };
}

Parser toEnd()
{
    return fixed::ToEnd {};
}

Parser toEnd(std::string stop)
{
    if (stop.empty())
    {
        return [](std::string_view input) -> Result { return fail(input); };
    }
    // Most stops are one character (the blank before the next field): one byte sought, not a text.
    if (stop.size() == 1)
    {
        return fixed::ToStop<char> {stop.front()};
    }
    return fixed::ToStop<std::string> {std::move(stop)};
}

Parser digit()
{
    return fixed::digit();
}

Parser char_(char expected)
{
    return fixed::char_(expected);
}

Parser alnum(std::string extra)
{
    return fixed::oneChar(
        [extra = std::move(extra)](unsigned char c)
        { return fixed::isDigit(c) || fixed::isAlpha(c) || extra.find(static_cast<char>(c)) != std::string::npos; });
}

Parser hex()
{
    return fixed::hex();
}

Parser toEndTokens(const std::vector<std::string>& endTokens)
{
    // The first token is read without a further test below, so the list must have one.
    if (endTokens.empty())
    {
        throw std::runtime_error("endTokens must not be empty");
    }

    using combinators::operator|;
    // An empty token stands for the rest of the input; passed on as a stop, it would give a parser
    // that always fails.
    auto alternative = [](const std::string& token) { return token.empty() ? toEnd() : toEnd(token); };
    Parser parser = alternative(endTokens.front());
    // The order of the tokens decides, not which occurs first in the input: with a comma and then
    // a blank, "a b,c" is matched up to the comma as "a b".
    for (std::size_t i = 1; i < endTokens.size(); ++i)
    {
        parser = std::move(parser) | alternative(endTokens[i]);
    }
    return parser;
}
} // namespace parsers

namespace combinators
{
Parser operator|(Parser a, Parser b)
{
    // The second parser runs on the same input only if the first fails; if both fail, the failure
    // carries the whole input.
    return fixed::alt(std::move(a), std::move(b));
}

Parser operator&(Parser a, Parser b)
{
    // The second parser gets what the first left, and its failure is returned as it is, with the
    // place it reports.
    return fixed::seq(std::move(a), std::move(b));
}

Parser opt(Parser p)
{
    // When p fails, this succeeds and consumes nothing.
    return fixed::opt(std::move(p));
}

Parser times(Parser p, std::size_t min, std::size_t max)
{
    // A max of 0 means no upper bound. One to three digits on "12345" leave "45"; fewer than min
    // matches fail with the whole input.
    return fixed::times(std::move(p), min, max);
}
} // namespace combinators
} // namespace hlp::syntax
