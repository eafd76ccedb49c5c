// The end-of-input parser: succeeds only on an empty remainder.
#include <hlp/parsers/eof.hpp>

#include <stdexcept>

#include "syntaxFixed.hpp"

namespace hlp::parsers
{
parser::Parser getEofParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("Eof parser does not accept options");
    }
    // A plain syntax that converts nothing: a sequence only tests it.
    return parser::fieldParser(params.name, syntax::fixed::AtEnd {}, parser::noSemParser());
}
} // namespace hlp::parsers
