#include <hlp/syntax.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace hlp::syntax
{
namespace
{
Result succeed(std::string_view input, std::size_t consumed)
{
    return abs::makeSuccess<std::string_view>({}, input.substr(consumed), false);
}

Result fail(std::string_view input)
{
    return abs::makeFailure<std::string_view>(input);
}

template<typename Predicate>
Parser oneChar(Predicate predicate)
{
    return [predicate](std::string_view input) -> Result
    {
        if (!input.empty() && predicate(static_cast<unsigned char>(input.front())))
        {
            return succeed(input, 1);
        }
        return fail(input);
    };
}
} // namespace

namespace parsers
{
Parser literal(std::string text, bool caseSensitive)
{
    if (caseSensitive)
    {
        return [text = std::move(text)](std::string_view input) -> Result
        {
            if (!input.empty() && input.substr(0, text.size()) == text)
            {
                return succeed(input, text.size());
            }
            return fail(input);
        };
    }

    for (auto& c : text)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return [lowered = std::move(text)](std::string_view input) -> Result
    {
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
    return [](std::string_view input) -> Result
    {
        return input.empty() ? fail(input) : succeed(input, input.size());
    };
}

Parser toEnd(std::string stop)
{
    return [stop = std::move(stop)](std::string_view input) -> Result
    {
        if (input.empty() || stop.empty())
        {
            return fail(input);
        }
        const auto pos = input.find(stop);
        if (pos == std::string_view::npos || pos == 0)
        {
            return fail(input);
        }
        return succeed(input, pos);
    };
}

Parser digit()
{
    return oneChar([](unsigned char c) { return c >= '0' && c <= '9'; });
}

Parser char_(char expected)
{
    return oneChar([expected](unsigned char c) { return c == static_cast<unsigned char>(expected); });
}

Parser alnum(std::string extra)
{
    return oneChar([extra = std::move(extra)](unsigned char c)
                   { return std::isalnum(c) != 0 || extra.find(static_cast<char>(c)) != std::string::npos; });
}

Parser hex()
{
    return oneChar([](unsigned char c) { return std::isxdigit(c) != 0; });
}

Parser toEndTokens(const std::vector<std::string>& endTokens)
{
    if (endTokens.empty())
    {
        throw std::runtime_error("endTokens must not be empty");
    }

    using combinators::operator|;
    auto alternative = [](const std::string& token) { return token.empty() ? toEnd() : toEnd(token); };
    Parser parser = alternative(endTokens.front());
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
    return [a = std::move(a), b = std::move(b)](std::string_view input) -> Result
    {
        if (auto first = a(input); first.success)
        {
            return first;
        }
        if (auto second = b(input); second.success)
        {
            return second;
        }
        return fail(input);
    };
}

Parser operator&(Parser a, Parser b)
{
    return [a = std::move(a), b = std::move(b)](std::string_view input) -> Result
    {
        auto first = a(input);
        if (!first.success)
        {
            return first;
        }
        auto second = b(first.remaining);
        if (!second.success)
        {
            return second;
        }
        return abs::makeSuccess<std::string_view>({}, second.remaining, false);
    };
}

Parser opt(Parser p)
{
    return [p = std::move(p)](std::string_view input) -> Result
    {
        if (auto result = p(input); result.success)
        {
            return result;
        }
        return succeed(input, 0);
    };
}

Parser times(Parser p, std::size_t min, std::size_t max)
{
    return [p = std::move(p), min, max](std::string_view input) -> Result
    {
        auto rest = input;
        std::size_t count = 0;
        while (max == 0 || count < max)
        {
            auto result = p(rest);
            if (!result.success)
            {
                break;
            }
            ++count;
            if (result.remaining.size() == rest.size())
            {
                // A match of nothing would repeat forever at the same place:
                // it stands for as many repetitions as are allowed.
                count = std::max(count, min);
                break;
            }
            rest = result.remaining;
        }
        if (count < min)
        {
            return fail(input);
        }
        return abs::makeSuccess<std::string_view>({}, rest, false);
    };
}
} // namespace combinators
} // namespace hlp::syntax
