// json_nesting::nestsWithin, the depth bound checked on a JSON text before it is parsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace json_nesting
{

/// One pass over a JSON text counting brackets outside strings; false once the
/// depth passes the limit. Checks no other syntax: it only bounds the parser,
/// so an unterminated string ends the count.
bool nestsWithin(std::string_view text, std::size_t limit);

} // namespace json_nesting
