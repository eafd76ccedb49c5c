// The checks the cache runs on a new header text before it keeps the document.
#pragma once
#include <string_view>

namespace json
{
class Json;
} // namespace json

namespace agentcache
{
// The agent id at "/kelto/agent/id" of a parsed header: a non-empty string of
// decimal digits; throws the messages of the header check.
std::string_view checkedAgentId(const json::Json& header);

// True when a top-level member name "kelto.<...>" or a dotted member name
// anywhere inside the top-level "kelto" value could write into the reserved
// "kelto.*" field space; also true for a text that does not parse.
bool dottedNamesReachReserved(std::string_view headerText);
} // namespace agentcache
