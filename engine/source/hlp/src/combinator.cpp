#include <hlp/combinator.hpp>

#include <utility>

namespace hlp::parser::combinator
{
Parser all(std::vector<Parser> parsers)
{
    return [parsers = std::move(parsers)](std::string_view input) -> abs::Result<SemToken>
    {
        abs::Result<SemToken> result = abs::makeSuccess<SemToken>({}, input, false);
        result.nested.reserve(parsers.size());
        for (const auto& parser : parsers)
        {
            auto part = parser(result.remaining);
            if (!part.success)
            {
                return part;
            }
            result.remaining = part.remaining;
            result.nested.push_back(std::move(part));
        }
        return result;
    };
}

Parser choice(Parser first, Parser second)
{
    return [first = std::move(first), second = std::move(second)](std::string_view input) -> abs::Result<SemToken>
    {
        if (auto result = first(input); result.success)
        {
            return result;
        }
        if (auto result = second(input); result.success)
        {
            return result;
        }
        return abs::makeFailure<SemToken>(input, "choice: both failed");
    };
}

Parser opt(Parser parser)
{
    return [parser = std::move(parser)](std::string_view input) -> abs::Result<SemToken>
    {
        if (auto result = parser(input); result.success)
        {
            return result;
        }
        return abs::makeSuccess<SemToken>({}, input, false);
    };
}
} // namespace hlp::parser::combinator
