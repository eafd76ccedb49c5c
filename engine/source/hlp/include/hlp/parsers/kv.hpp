// Declares the "kv" field parser of log patterns, for key-value lists written as an object.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "kv": options separator, delimiter, quote and escape character; writes an
// object of the pairs (dotted keys nest, empty values are null).
parser::Parser getKVParser(const Params& params);
} // namespace hlp::parsers
