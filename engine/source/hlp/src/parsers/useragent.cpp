// The "useragent" parser: the text up to an end token, written at the target's "original".
#include <hlp/parsers/useragent.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace hlp::parsers
{
parser::Parser getUAParser(const Params& params)
{
    if (params.endTokens.empty())
    {
        throw std::runtime_error("User-agent parser needs a stop string");
    }
    if (!params.options.empty())
    {
        throw std::runtime_error("User-agent parser do not accept arguments!");
    }
    auto target = params.targetField.empty() ? std::string() : params.targetField + "/original";
    return parser::fieldParser(
        params.name, syntax::parsers::toEndTokens(params.endTokens), parser::textSemParser(std::move(target)));
}
} // namespace hlp::parsers
