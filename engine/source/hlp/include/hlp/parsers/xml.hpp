// Declares the "xml" field parser of log patterns, which writes XML as a JSON object.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "xml": the text up to an end token read as XML and written as a JSON
// object; the one optional option names the module ("default", "windows").
parser::Parser getXMLParser(const Params& params);
} // namespace hlp::parsers
