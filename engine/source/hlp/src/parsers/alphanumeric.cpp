// The "alphanumeric" parser: letters, digits and the option's extra characters, written as text.
#include <hlp/parsers/alphanumeric.hpp>

#include <stdexcept>

namespace hlp::parsers
{
parser::Parser getAlphanumericParser(const Params& params)
{
    if (params.options.size() > 1)
    {
        throw std::runtime_error(
            "alphanumeric parser accepts 0 or 1 parameter, a string with the additional characters");
    }
    auto extra = params.options.empty() ? std::string {} : params.options.front();

    using syntax::combinators::times;
    return parser::fieldParser(params.name,
                               times(syntax::parsers::alnum(std::move(extra)), 1, 0),
                               parser::textSemParser(params.targetField));
}
} // namespace hlp::parsers
