// Declares the "alphanumeric" field parser of log patterns.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "alphanumeric": one or more letters or digits, or characters of the one optional option.
parser::Parser getAlphanumericParser(const Params& params);
} // namespace hlp::parsers
