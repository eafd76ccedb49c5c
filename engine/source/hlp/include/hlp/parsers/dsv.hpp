// Declares the "csv" and "dsv" field parsers of log patterns, for delimited rows with a header.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "csv": options the header names (at least two); comma-separated, fields
// quoted with '"' and a doubled '"' for a literal one.
parser::Parser getCSVParser(const Params& params);
// "dsv": options delimiter, quote and escape character, then the header
// names (at least two).
parser::Parser getDSVParser(const Params& params);
} // namespace hlp::parsers
