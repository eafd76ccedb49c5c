// The "ignore" parser: skips one or more copies of its text and writes nothing.
#include <hlp/parsers/ignore.hpp>

#include <stdexcept>

namespace hlp::parsers
{
parser::Parser getIgnoreParser(const Params& params)
{
    if (params.options.size() != 1 || params.options.front().empty())
    {
        throw std::runtime_error("Ignore parser requires exactly one parameter, with the string to match");
    }
    if (!params.targetField.empty())
    {
        throw std::runtime_error("Ignore parser does not support targetField");
    }

    using syntax::combinators::times;
    return parser::fieldParser(
        params.name, times(syntax::parsers::literal(params.options.front(), true), 1, 0), parser::noSemParser());
}
} // namespace hlp::parsers
