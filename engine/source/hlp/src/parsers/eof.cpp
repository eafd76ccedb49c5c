// The end-of-input parser: succeeds only on an empty remainder.
#include <hlp/parsers/eof.hpp>

#include <memory>
#include <stdexcept>

namespace hlp::parsers
{
parser::Parser getEofParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("Eof parser does not accept options");
    }
    return [name = std::make_shared<const std::string>(params.name)](std::string_view input)
    {
        if (input.empty())
        {
            return abs::makeSuccess(parser::SemToken {input}, input, false);
        }
        return abs::makeFailure<parser::SemToken>(input, *name);
    };
}
} // namespace hlp::parsers
