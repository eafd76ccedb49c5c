// Declares the "between" field parser of log patterns: the text between a start and an end.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "between": options start and end (not both empty); writes the text between them.
parser::Parser getBetweenParser(const Params& params);
} // namespace hlp::parsers
