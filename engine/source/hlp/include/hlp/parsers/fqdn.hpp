// Declares the "fqdn" field parser of log patterns, for domain names.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "fqdn": the longest run of letters, digits, "-" and "." (at most 253, no leading or
// doubled dot), written as a string; no options.
parser::Parser getFQDNParser(const Params& params);
} // namespace hlp::parsers
