// Declares the "bool" field parser of log patterns and the first bytes it can start with.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "bool": the word true or false, any case; writes a JSON boolean.
parser::Parser getBoolParser(const Params& params);
std::string boolFirstBytes(const std::vector<std::string>& options);
} // namespace hlp::parsers
