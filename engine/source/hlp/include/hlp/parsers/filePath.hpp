// Declares the "file" field parser of log patterns, which splits a path into its parts.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "file": a path up to an end token; writes drive_letter, ext, name and path under the target.
parser::Parser getFilePathParser(const Params& params);
} // namespace hlp::parsers
