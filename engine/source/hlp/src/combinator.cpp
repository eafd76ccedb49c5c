#include <hlp/combinator.hpp>

#include <utility>

namespace hlp::parser::combinator
{
namespace
{
// Converts to the parser's result, so that a container can construct the
// result in place from the call.
struct Run
{
    const Parser& parser;
    std::string_view input;

    operator abs::Result<SemToken>() const { return parser(input); } // NOLINT: conversion is the point
};
} // namespace

Parser all(std::vector<Parser> parsers)
{
    return [parsers = std::move(parsers)](std::string_view input) -> abs::Result<SemToken>
    {
        abs::Result<SemToken> result = abs::makeSuccess<SemToken>({}, input, false);
        result.nested.reserve(parsers.size());
        for (const auto& parser : parsers)
        {
            // Built in its slot, not moved there.
            const auto& part = result.nested.emplace_back(Run {parser, result.remaining});
            if (!part.success)
            {
                return std::move(result.nested.back());
            }
            result.remaining = part.remaining;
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
