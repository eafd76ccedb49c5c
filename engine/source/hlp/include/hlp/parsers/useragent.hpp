// Declares the "useragent" field parser of log patterns.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "useragent": the text up to an end token, written unchecked at the target's "original"; no options.
parser::Parser getUAParser(const Params& params);
} // namespace hlp::parsers
