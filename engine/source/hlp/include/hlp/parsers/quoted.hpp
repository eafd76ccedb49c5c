#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "quoted": options quote (default ") and escape (default backslash); writes the unescaped content.
parser::Parser getQuotedParser(const Params& params);
std::string quotedFirstBytes(const std::vector<std::string>& options);
} // namespace hlp::parsers
