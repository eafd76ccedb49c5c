// The argument parsers: quoted text, references, raw text and the any-form choice.
#include <builder/parsers/argParsers.hpp>

#include <base/json.hpp>
#include <parsec/combinators.hpp>

#include "chars.hpp"

namespace builder::builders::parsers
{
using parsec::makeError;
using parsec::makeSuccess;
using Result = parsec::Result<ArgPtr>;

namespace
{
// Turns the text of one helper argument into a Reference or a Value. Each parser is a stateless
// function of the text and a position, giving the argument with the position after it, or an error
// with a position. The last function chains them as ordered alternatives, and the raw form refuses
// a leading quote or '$' so that a malformed quoted text or reference fails instead of passing as
// plain text.
bool isRefChar(char c)
{
    return chars::isAlnum(c) || c == '_' || c == '@' || c == '#' || c == '-' || c == '.';
}

bool isRawTerminator(char c)
{
    return c == ',' || c == ')' || c == ' ';
}

bool isRawEscapable(char c)
{
    // Escaping '$' lets raw text start with one: \$x gives the text $x.
    return c == '\\' || c == '$' || isRawTerminator(c);
}
} // namespace

ArgParser getHelperQuotedArgParser()
{
    return [](std::string_view text, std::size_t pos) -> Result
    {
        if (pos >= text.size() || text[pos] != '\'')
        {
            return makeError<ArgPtr>("Single quote expected", pos);
        }
        std::string value;
        for (auto i = pos + 1; i < text.size(); ++i)
        {
            if (text[i] == '\'')
            {
                return makeSuccess<ArgPtr>(std::make_shared<Value>(std::move(value)), i + 1);
            }
            if (text[i] == '\\')
            {
                // The bounds test comes first, so a trailing backslash never reads past the text.
                if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '\''))
                {
                    return makeError<ArgPtr>("Invalid escape sequence", i + 1);
                }
                // Stepping over the backslash appends the escaped character without testing it as
                // a closing quote: 'it\'s' gives it's.
                ++i;
            }
            value += text[i];
        }
        return makeError<ArgPtr>("Missing end quote", text.size());
    };
}

ArgParser getHelperRefArgParser()
{
    return [](std::string_view text, std::size_t pos) -> Result
    {
        if (pos >= text.size() || text[pos] != '$')
        {
            return makeError<ArgPtr>("Reference expected", pos);
        }
        auto end = pos + 1;
        while (end < text.size())
        {
            if (isRefChar(text[end]))
            {
                ++end;
            }
            else if (text[end] == '\\')
            {
                if (end + 1 >= text.size() || text[end + 1] != '.')
                {
                    return makeError<ArgPtr>("Invalid escape sequence", end);
                }
                end += 2;
            }
            else
            {
                break;
            }
        }
        if (end == pos + 1)
        {
            return makeError<ArgPtr>("Empty reference", pos);
        }
        // The backslash stays in the path: for $a\.b) at 0, end moves 1, 2, 4, 5 and the path is
        // a\.b.
        return makeSuccess<ArgPtr>(std::make_shared<Reference>(std::string(text.substr(pos + 1, end - pos - 1))),
                                   end);
    };
}

ArgParser getHelperRawArgParser()
{
    return [](std::string_view text, std::size_t pos) -> Result
    {
        if (pos >= text.size())
        {
            return makeError<ArgPtr>("Expected argument", pos);
        }
        if (text[pos] == '\'' || text[pos] == '$')
        {
            return makeError<ArgPtr>("Invalid character", pos);
        }
        std::string value;
        auto i = pos;
        for (; i < text.size() && !isRawTerminator(text[i]); ++i)
        {
            if (text[i] == '\\')
            {
                if (i + 1 >= text.size() || !isRawEscapable(text[i + 1]))
                {
                    return makeError<ArgPtr>("Invalid escape sequence", i + 1);
                }
                ++i;
            }
            value += text[i];
        }
        // Nothing before a terminator is a null argument, whereas '' in quotes is an empty text.
        if (value.empty())
        {
            // One immutable null is shared by all empty arguments.
            static const auto null = std::make_shared<const json::Json>();
            return makeSuccess<ArgPtr>(std::make_shared<Value>(null), i);
        }
        return makeSuccess<ArgPtr>(std::make_shared<Value>(std::move(value)), i);
    };
}

ArgParser getHelperArgParser(const parsec::Parser<std::string>& end)
{
    const auto quoted = getHelperQuotedArgParser();
    const auto reference = getHelperRefArgParser();
    const auto json = getHelperJsonArgParser();
    const auto raw = getHelperRawArgParser();
    if (!end)
    {
        return quoted | reference | json | raw;
    }
    // The end belongs inside each alternative: with ',' as end, 10abc, fails as JSON after 10, and
    // raw then reads 10abc. Applied after the choice, it would come too late to try raw.
    return (quoted << end) | (reference << end) | (json << end) | (raw << end);
}
} // namespace builder::builders::parsers
