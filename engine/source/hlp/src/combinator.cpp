// The sequence, choice and optional combinators, running field parsers and kinds with their
// own matching without the call through std::function.
#include <hlp/combinator.hpp>

#include <memory>
#include <utility>

#include "fieldRun.hpp"
#include "syntaxFixed.hpp"

namespace hlp::parser::combinator
{
namespace
{
// A part of a combinator, run without the call through its Parser where it
// is a field or a kind with its own matching. A field that only matches a
// literal (most parts of a pattern) is matched by a sequence itself and keeps
// no result, as it would convert nothing.
struct Part
{
    // Keeps what the pointers below refer to.
    Parser parser;
    const detail::FieldState* field = nullptr;
    abs::Result<SemToken> (*own)(const void* state, std::string_view input) = nullptr;
    const void* ownState = nullptr;
    const syntax::fixed::Literal* literal = nullptr;

    abs::Result<SemToken> operator()(std::string_view input) const
    {
        if (field != nullptr)
        {
            return detail::runField(*field, input);
        }
        if (own != nullptr)
        {
            return own(ownState, input);
        }
        return parser(input);
    }
};

Part partOf(Parser parser)
{
    Part part;
    if (const auto* run = parser.target<detail::FieldRun>())
    {
        part.field = run->state.get();
        if (part.field->direct.kind == detail::DirectSyntax::Kind::LITERAL && !part.field->converts)
        {
            part.literal = part.field->direct.literal;
        }
    }
    else if (const auto* own = parser.target<detail::OwnRun>())
    {
        part.own = own->run;
        part.ownState = own->state.get();
    }
    part.parser = std::move(parser);
    return part;
}

// Converts to the part's result, so that a container can construct the
// result in place from the call.
struct Call
{
    const Part& part;
    std::string_view input;

    operator abs::Result<SemToken>() const { return part(input); } // NOLINT: conversion is the point
};

struct FieldCall
{
    const detail::FieldState& field;
    std::string_view input;

    operator abs::Result<SemToken>() const { return detail::runField(field, input); } // NOLINT: as Call
};

// A view just written by the part's parser, read a word at a time: a load of
// both words at once would wait for the two stores that wrote them.
inline std::string_view justWritten(const std::string_view& view) noexcept
{
    const char* data = view.data();
    std::size_t size = view.size();
#if defined(__GNUC__)
    asm("" : "+r"(data), "+r"(size));
#endif
    return {data, size};
}
} // namespace

Parser all(std::vector<Parser> parsers)
{
    std::vector<Part> parts;
    parts.reserve(parsers.size());
    std::size_t kept = 0;
    for (auto& parser : parsers)
    {
        parts.push_back(partOf(std::move(parser)));
        kept += parts.back().literal == nullptr ? 1 : 0;
    }
    return [parts = std::move(parts), kept](std::string_view input) -> abs::Result<SemToken>
    {
        // What a literal's field parser answers, without making its result.
        const auto matched = [](const Part& part, std::string_view& rest)
        {
            if (!part.literal->matches(rest))
            {
                return false;
            }
            rest.remove_prefix(part.literal->text.size());
            return true;
        };
        auto part = parts.begin();
        // Most runs that fail, fail at the literal the pattern begins with:
        // before room is taken for the results.
        std::string_view rest = input;
        for (; part != parts.end() && part->literal != nullptr; ++part)
        {
            if (!matched(*part, rest))
            {
                return abs::makeFailure<SemToken>(rest, part->field->name);
            }
        }
        abs::Result<SemToken> result = abs::makeSuccess<SemToken>({}, rest, false);
        result.nested.reserve(kept);
        for (; part != parts.end(); ++part)
        {
            if (part->literal != nullptr)
            {
                if (!matched(*part, result.remaining))
                {
                    return abs::makeFailure<SemToken>(result.remaining, part->field->name);
                }
                continue;
            }
            // Built in its slot, not moved there. A field's own result holds
            // nothing to free: its token refers to the field's converter.
            const auto& done = part->field != nullptr
                                   ? result.nested.emplaceHoldingNothing(FieldCall {*part->field, result.remaining})
                                   : result.nested.emplace_back(Call {*part, result.remaining});
            if (!done.success)
            {
                return std::move(result.nested.back());
            }
            result.remaining = justWritten(done.remaining);
        }
        return result;
    };
}

Parser choice(Parser first, Parser second)
{
    return [first = partOf(std::move(first)), second = partOf(std::move(second))](
               std::string_view input) -> abs::Result<SemToken>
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
    return [part = partOf(std::move(parser))](std::string_view input) -> abs::Result<SemToken>
    {
        if (auto result = part(input); result.success)
        {
            return result;
        }
        return abs::makeSuccess<SemToken>({}, input, false);
    };
}
} // namespace hlp::parser::combinator
