// Declares the "ignore" field parser of log patterns, which skips repeats of a text.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "ignore": one or more copies of the one option; takes no target.
parser::Parser getIgnoreParser(const Params& params);
} // namespace hlp::parsers
