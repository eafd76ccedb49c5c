// Declares the shortening of indexer failure texts to one log line for the IOC sync.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ioc::sync
{
// The text, or its first limit - 3 bytes and "..." (the first limit bytes when
// limit is below 4).
std::string truncateWithEllipsis(std::string_view text, std::size_t limit);

// An indexer failure text made short enough for one log line: the message
// before any JSON body, with the body's error type and reason in parentheses.
std::string summarizeIndexerError(std::string_view text);
} // namespace ioc::sync
