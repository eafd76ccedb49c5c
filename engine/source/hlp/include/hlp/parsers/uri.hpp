// Declares the "uri" field parser of log patterns, which writes a URL's parts.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "uri": the text up to an end token checked as a URL; writes original, scheme, username,
// password, domain, port, path, query and fragment (those present) under the target; no options.
parser::Parser getUriParser(const Params& params);
} // namespace hlp::parsers
