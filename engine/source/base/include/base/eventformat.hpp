#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include <base/json.hpp>

// The agents' legacy queue-message text "<queue byte>:<location>:<message>"
// and the event document made from it.
namespace base::eventformat
{
// Parses the text into a new event document: the queue at
// /kelto/protocol/queue, the location ("|:" unescaped to ":") at
// /kelto/protocol/location, the message at /event/original, and the agent
// metadata merged into the root. Throws std::runtime_error on a malformed text
// or a failed merge.
std::shared_ptr<json::Json> parseQueueMessage(std::string_view event, const json::Json& agentMetadata);

// The same document from parts given separately; the location is stored as
// given and the queue byte is not range-checked.
std::shared_ptr<json::Json> makeQueueEvent(std::uint8_t queue,
                                           std::string_view location,
                                           std::string_view message,
                                           const json::Json& agentMetadata);
} // namespace base::eventformat
