// collectHeaders of requestHeaders.cpp, private to the request intake and dispatcher.
#pragma once
// How a request's head fields become the header map its handler sees; used by
// the intake and the dispatcher, so that both read the same credential headers.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace portald::http
{

using HeaderFields = std::vector<std::pair<std::string_view, std::string_view>>;

// The map a handler sees, from the fields in arrival order: a repeated name
// keeps its first value; "authorization", "protocol-version" and
// "content-encoding" are grouped without regard to case and, when repeated,
// arrive once, under their first spelling, with an empty value.
std::unordered_map<std::string, std::string> collectHeaders(const HeaderFields& fields);

} // namespace portald::http
