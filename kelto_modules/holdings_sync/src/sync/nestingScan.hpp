#pragma once

#include <cstddef>
#include <string_view>

namespace invsync::sync
{

/// One pass over a JSON text counting brackets outside strings; false once the
/// depth passes the limit. Checks no other syntax: it only bounds the parser.
bool nestsWithin(std::string_view text, size_t limit);

} // namespace invsync::sync
