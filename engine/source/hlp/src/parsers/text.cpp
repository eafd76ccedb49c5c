// The "text" parser: everything up to the first end token, written as text.
#include <hlp/parsers/text.hpp>

#include <stdexcept>

namespace hlp::parsers
{
parser::Parser getTextParser(const Params& params)
{
    if (params.endTokens.empty())
    {
        throw std::runtime_error("Text parser needs a stop string");
    }
    if (!params.options.empty())
    {
        throw std::runtime_error("text parser doesn't accept parameters");
    }
    return parser::fieldParser(
        params.name, syntax::parsers::toEndTokens(params.endTokens), parser::textSemParser(params.targetField));
}
} // namespace hlp::parsers
