// Declares the "json" field parser of log patterns, for one embedded JSON value.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "json": one JSON value (at most 256 containers deep) at the current
// position, written as that value; no options.
parser::Parser getJSONParser(const Params& params);
} // namespace hlp::parsers
