// json_nesting::holdsEscapedNul, for readers that hand a JSON text to a C parser.
#pragma once

#include <string_view>

namespace json_nesting
{

/// True when a string of the JSON text (a value or a member name) holds the escape
/// "\u0000": C parsers end the decoded string there and would take it for a shorter one.
bool holdsEscapedNul(std::string_view text);

} // namespace json_nesting
