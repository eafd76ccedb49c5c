// Declares the end-of-input parser the pattern compiler appends after every pattern.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// End of input, appended after every pattern; no options, never writes.
parser::Parser getEofParser(const Params& params);
} // namespace hlp::parsers
