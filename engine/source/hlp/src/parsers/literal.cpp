// The "literal" parser: matches its one text exactly and, with a target, writes it.
#include <hlp/parsers/literal.hpp>

#include <memory>
#include <stdexcept>

namespace hlp::parsers
{
namespace
{
struct LiteralTarget
{
    std::string literal;
    parser::FieldPath target;
};
} // namespace

parser::Parser getLiteralParser(const Params& params)
{
    if (params.options.size() != 1)
    {
        throw std::runtime_error("Literal parser requires exactly one option with the literal to parse");
    }
    const auto& literal = params.options.front();

    auto semParser = parser::noSemParser();
    if (!params.targetField.empty())
    {
        // Writes the option, not the matched input: one mapper built here.
        auto state = std::make_shared<const LiteralTarget>(LiteralTarget {literal, parser::FieldPath(params.targetField)});
        const auto mapper = parser::Mapper::string(state->target, state->literal);
        semParser = [state, mapper](std::string_view, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
        {
            return mapper;
        };
    }
    return parser::fieldParser(params.name, syntax::parsers::literal(literal, true), std::move(semParser));
}
} // namespace hlp::parsers
