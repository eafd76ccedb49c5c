#include <hlp/parser.hpp>

#include <memory>
#include <utility>

namespace hlp::parser
{
namespace
{
struct NoSemParser
{
    std::variant<Mapper, base::Error> operator()(std::string_view, bool) const { return noMapper(); }
};

struct FieldState
{
    std::string name;
    syntax::Parser syntax;
    SemParser semParser;
    // False for noSemParser(): nothing to convert, nothing to write.
    bool converts;
};
} // namespace

SemParser noSemParser()
{
    return NoSemParser {};
}

Parser fieldParser(std::string name, syntax::Parser syntax, SemParser semParser)
{
    const bool converts = semParser.target<NoSemParser>() == nullptr;
    auto state = std::make_shared<const FieldState>(
        FieldState {std::move(name), std::move(syntax), std::move(semParser), converts});
    return [state](std::string_view input) -> abs::Result<SemToken>
    {
        auto result = state->syntax(input);
        if (!result.success)
        {
            return abs::makeFailure<SemToken>(result.remaining, state->name);
        }
        const auto text = input.substr(0, input.size() - result.remaining.size());
        if (!state->converts)
        {
            return abs::makeSuccess(SemToken {text}, result.remaining, false);
        }
        return abs::makeSuccess(SemToken {text, &state->semParser}, result.remaining, true);
    };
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
