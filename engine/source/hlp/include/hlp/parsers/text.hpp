// Declares the "text" field parser of log patterns, which reads up to an end token.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "text": everything up to one of the end tokens (at least one character); no options.
parser::Parser getTextParser(const Params& params);
} // namespace hlp::parsers
