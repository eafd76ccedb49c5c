#include <hlp/parser.hpp>

#include <memory>
#include <utility>

namespace hlp::parser
{
SemParser noSemParser()
{
    return [](std::string_view, bool) -> std::variant<Mapper, base::Error> { return noMapper(); };
}

namespace
{
struct FieldState
{
    std::string name;
    syntax::Parser syntax;
    SemParser semParser;
};
} // namespace

Parser fieldParser(std::string name, syntax::Parser syntax, SemParser semParser)
{
    auto state = std::make_shared<const FieldState>(FieldState {std::move(name), std::move(syntax), std::move(semParser)});
    return [state](std::string_view input) -> abs::Result<SemToken>
    {
        auto result = state->syntax(input);
        if (!result.success)
        {
            return abs::makeFailure<SemToken>(result.remaining, state->name);
        }
        SemToken token {input.substr(0, input.size() - result.remaining.size()), refSemParser(state->semParser)};
        return abs::makeSuccess(std::move(token), result.remaining, true);
    };
}

SemParser refSemParser(const SemParser& semParser)
{
    return [target = &semParser](std::string_view text, bool withDetail) { return (*target)(text, withDetail); };
}

SemParser textSemParser(std::string targetField)
{
    if (targetField.empty())
    {
        return noSemParser();
    }
    return [target = FieldPath(std::move(targetField))](std::string_view text, bool) -> std::variant<Mapper, base::Error>
    { return Mapper([text, path = &target](json::PathWriter& writer) { writer.setString(text, *path); }); };
}
} // namespace hlp::parser
