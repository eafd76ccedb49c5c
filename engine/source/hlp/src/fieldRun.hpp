// The field run that fieldParser() builds and the own-matching run, named so the combinators
// can find and run them directly.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <hlp/result.hpp>
#include <hlp/semToken.hpp>
#include <hlp/syntax.hpp>

#include "syntaxFixed.hpp"

// What fieldParser() builds, named so that the library's combinators can find
// a field inside its Parser and run it without the call through the Parser.
namespace hlp::parser::detail
{
// A field's syntax when it is one of the plain forms most fields have, run
// in place of the call through the syntax parser; CALL for any other.
struct DirectSyntax
{
    enum class Kind : unsigned char
    {
        CALL,
        LITERAL,
        TO_CHAR,
        TO_TEXT,
        TO_END,
        AT_END,
        SCAN,
    };

    Kind kind = Kind::CALL;
    char stop = 0;
    // The form inside the syntax parser, which the field keeps.
    const syntax::fixed::Literal* literal = nullptr;
    const syntax::fixed::ToStop<std::string>* text = nullptr;
    syntax::fixed::Scanned (*scan)(std::string_view) = nullptr;

    // The syntax of a kind known where it runs (any but CALL).
    template<Kind K>
    [[gnu::always_inline]] syntax::fixed::Scanned runAs(std::string_view input) const
    {
        static_assert(K != Kind::CALL, "a syntax through its call gives no scan");
        if constexpr (K == Kind::LITERAL)
        {
            const bool matched = literal->matches(input);
            return {matched, matched ? literal->text.size() : 0};
        }
        else if constexpr (K == Kind::TO_CHAR)
        {
            return syntax::fixed::ToStop<char> {stop}.scan(input);
        }
        else if constexpr (K == Kind::TO_TEXT)
        {
            return text->scan(input);
        }
        else if constexpr (K == Kind::TO_END)
        {
            return syntax::fixed::ToEnd::scan(input);
        }
        else if constexpr (K == Kind::AT_END)
        {
            return syntax::fixed::AtEnd::scan(input);
        }
        else
        {
            return scan(input);
        }
    }

    // Any kind but CALL. In line where it runs: its callers run it on most fields.
    [[gnu::always_inline]] syntax::fixed::Scanned run(std::string_view input) const
    {
        switch (kind)
        {
            case Kind::LITERAL: return runAs<Kind::LITERAL>(input);
            case Kind::TO_CHAR: return runAs<Kind::TO_CHAR>(input);
            case Kind::TO_TEXT: return runAs<Kind::TO_TEXT>(input);
            case Kind::TO_END: return runAs<Kind::TO_END>(input);
            case Kind::AT_END: return runAs<Kind::AT_END>(input);
            case Kind::SCAN: return runAs<Kind::SCAN>(input);
            case Kind::CALL: break;
        }
        return {false, 0};
    }
};

DirectSyntax directOf(const syntax::Parser& syntax);

struct FieldState
{
    std::string name;
    syntax::Parser syntax;
    SemParser semParser;
    // False for noSemParser(): nothing to convert, nothing to write.
    bool converts;
    DirectSyntax direct;
};

inline abs::Result<SemToken> runField(const FieldState& state, std::string_view input)
{
    std::size_t consumed = 0;
    std::uint64_t read = 0;
    if (state.direct.kind == DirectSyntax::Kind::CALL)
    {
        auto result = state.syntax(input);
        if (!result.success)
        {
            return abs::makeFailure<SemToken>(result.remaining, state.name);
        }
        consumed = input.size() - result.remaining.size();
    }
    else
    {
        const auto scanned = state.direct.run(input);
        if (!scanned.ok)
        {
            return abs::makeFailure<SemToken>(input.substr(scanned.at), state.name);
        }
        consumed = scanned.at;
        read = scanned.read;
    }
    // Built as the result, not passed on to be moved once more.
    const auto text = input.substr(0, consumed);
    if (!state.converts)
    {
        return abs::Result<SemToken>(SemToken {text}, input.substr(consumed), {}, true, false);
    }
    return abs::Result<SemToken>(SemToken {text, &state.semParser, read}, input.substr(consumed), {}, true, true);
}

struct FieldRun
{
    std::shared_ptr<const FieldState> state;

    abs::Result<SemToken> operator()(std::string_view input) const { return runField(*state, input); }
};

// A kind with its own matching (dates, the end of input) as a plain function
// over its state, so that a combinator calls it without the call through the Parser.
struct OwnRun
{
    abs::Result<SemToken> (*run)(const void* state, std::string_view input);
    std::shared_ptr<const void> state;

    abs::Result<SemToken> operator()(std::string_view input) const { return run(state.get(), input); }
};
} // namespace hlp::parser::detail
