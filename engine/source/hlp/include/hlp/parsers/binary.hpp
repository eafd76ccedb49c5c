// Declares the "binary" field parser of log patterns, for padded Base64 text.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "binary": Base64 text (standard alphabet, padded to groups of four),
// written unchanged as a string; no options.
parser::Parser getBinaryParser(const Params& params);
} // namespace hlp::parsers
