// Declares the "quoted" field parser of log patterns and the first bytes it can start with.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "quoted": options quote (default ") and escape (default backslash); writes the unescaped content.
parser::Parser getQuotedParser(const Params& params);
std::string quotedFirstBytes(const std::vector<std::string>& options);
} // namespace hlp::parsers
