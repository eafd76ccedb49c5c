// Declares the "literal" field parser of log patterns, which matches one fixed text.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "literal": exactly one option, the text to match (case-sensitive); writes that text.
parser::Parser getLiteralParser(const Params& params);
} // namespace hlp::parsers
