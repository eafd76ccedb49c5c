// allIndexed, the quick verdict of a bulk answer.
#pragma once
#include <string>

namespace search_bridge
{
// True when a bulk answer is an object whose top-level "errors" is false: an indexer's answer
// carries an item per document, megabytes a bulk, and what follows the verdict is not read
// then. An answer cut short by the connection has already failed in the transport.
bool allIndexed(const std::string& body);
} // namespace search_bridge
