// The field run that fieldParser() builds, named so the combinators can find and run it directly.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <hlp/result.hpp>
#include <hlp/semToken.hpp>
#include <hlp/syntax.hpp>

// What fieldParser() builds, named so that the library's combinators can find
// a field inside its Parser and run it without the call through the Parser.
namespace hlp::parser::detail
{
struct FieldState
{
    std::string name;
    syntax::Parser syntax;
    SemParser semParser;
    // False for noSemParser(): nothing to convert, nothing to write.
    bool converts;
};

inline abs::Result<SemToken> runField(const FieldState& state, std::string_view input)
{
    auto result = state.syntax(input);
    if (!result.success)
    {
        return abs::makeFailure<SemToken>(result.remaining, state.name);
    }
    const auto text = input.substr(0, input.size() - result.remaining.size());
    if (!state.converts)
    {
        return abs::makeSuccess(SemToken {text}, result.remaining, false);
    }
    return abs::makeSuccess(SemToken {text, &state.semParser}, result.remaining, true);
}

struct FieldRun
{
    std::shared_ptr<const FieldState> state;

    abs::Result<SemToken> operator()(std::string_view input) const { return runField(*state, input); }
};
} // namespace hlp::parser::detail
