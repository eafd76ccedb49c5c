// Declares the "ip" field parser of log patterns and the first bytes an address can start with.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "ip": an IPv4 or IPv6 address, written as matched; no options.
parser::Parser getIPParser(const Params& params);
std::string ipFirstBytes(const std::vector<std::string>& options);
} // namespace hlp::parsers
