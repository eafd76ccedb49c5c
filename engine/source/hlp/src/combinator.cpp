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
// is a field or a kind with its own matching. A field that converts nothing
// (a literal, most parts of a pattern, or a field without a target) is only
// matched by a sequence, which keeps no result for it.
struct Part
{
    enum class Kind : unsigned char
    {
        // Matched only: a literal, another plain syntax, a syntax through its call.
        LITERAL,
        MATCH,
        MATCH_CALL,
        // Keeps a result: a plain syntax that converts, one through its call, any other part.
        FIELD,
        FIELD_CALL,
        OTHER,
    };

    Kind kind = Kind::OTHER;
    const detail::FieldState* field = nullptr;
    const syntax::fixed::Literal* literal = nullptr;
    abs::Result<SemToken> (*own)(const void* state, std::string_view input) = nullptr;
    const void* ownState = nullptr;
    // Keeps what the pointers above refer to.
    Parser parser;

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
    using Direct = detail::DirectSyntax::Kind;
    using Kind = Part::Kind;
    Part part;
    if (const auto* run = parser.target<detail::FieldRun>())
    {
        part.field = run->state.get();
        const auto direct = part.field->direct.kind;
        if (part.field->converts)
        {
            part.kind = direct == Direct::CALL ? Kind::FIELD_CALL : Kind::FIELD;
        }
        else
        {
            part.kind = direct == Direct::CALL ? Kind::MATCH_CALL : direct == Direct::LITERAL ? Kind::LITERAL : Kind::MATCH;
        }
        part.literal = part.kind == Kind::LITERAL ? part.field->direct.literal : nullptr;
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
        kept += parts.back().kind >= Part::Kind::FIELD ? 1 : 0;
    }
    // In line in the call through the Parser: the one hop a run takes.
    return [parts = std::move(parts), kept](std::string_view input) __attribute__((always_inline))
               -> abs::Result<SemToken>
    {
        using Kind = Part::Kind;
        std::string_view rest = input;
        // Room for every part that keeps a result, each placed at most once; taken at the
        // first such part, as most runs that fail, fail at the literal the pattern begins with.
        abs::detail::Nested<abs::Result<SemToken>> nested;
        for (const auto& part : parts)
        {
            switch (part.kind)
            {
                case Kind::LITERAL:
                    if (!part.literal->matches(rest))
                    {
                        return abs::makeFailure<SemToken>(rest, part.field->name);
                    }
                    rest.remove_prefix(part.literal->text.size());
                    break;
                case Kind::MATCH:
                {
                    const auto scanned = part.field->direct.run(rest);
                    rest.remove_prefix(scanned.at);
                    if (!scanned.ok)
                    {
                        return abs::makeFailure<SemToken>(rest, part.field->name);
                    }
                    break;
                }
                case Kind::MATCH_CALL:
                {
                    const auto result = part.field->syntax(rest);
                    if (!result.success)
                    {
                        return abs::makeFailure<SemToken>(result.remaining, part.field->name);
                    }
                    rest = result.remaining;
                    break;
                }
                case Kind::FIELD:
                {
                    // Made here, in its slot; its token refers to the field's converter.
                    const auto& field = *part.field;
                    const auto scanned = field.direct.run(rest);
                    if (!scanned.ok)
                    {
                        return abs::makeFailure<SemToken>(rest.substr(scanned.at), field.name);
                    }
                    nested.reserve(kept);
                    nested.emplaceReservedHoldingNothing(SemToken {rest.substr(0, scanned.at), &field.semParser,
                                                                   scanned.read},
                                                         rest.substr(scanned.at), std::string_view {}, true, true);
                    rest.remove_prefix(scanned.at);
                    break;
                }
                case Kind::FIELD_CALL:
                case Kind::OTHER:
                {
                    nested.reserve(kept);
                    // A field's own result holds nothing to free: its token refers to its converter.
                    const auto& done = part.kind == Kind::FIELD_CALL
                                           ? nested.emplaceReservedHoldingNothing(Call {part, rest})
                                           : nested.emplaceReserved(Call {part, rest});
                    if (!done.success)
                    {
                        return std::move(nested.back());
                    }
                    rest = justWritten(done.remaining);
                    break;
                }
            }
        }
        return abs::Result<SemToken>(rest, std::move(nested));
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
