// The end-of-input parser: succeeds only on an empty remainder.
#include <hlp/parsers/eof.hpp>

#include <memory>
#include <stdexcept>

#include "fieldRun.hpp"

namespace hlp::parsers
{
parser::Parser getEofParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("Eof parser does not accept options");
    }
    const auto run = [](const void* state, std::string_view input)
    {
        if (input.empty())
        {
            return abs::makeSuccess(parser::SemToken {input}, input, false);
        }
        return abs::makeFailure<parser::SemToken>(input, *static_cast<const std::string*>(state));
    };
    return parser::detail::OwnRun {run, std::make_shared<const std::string>(params.name)};
}
} // namespace hlp::parsers
