#include <base/eventformat.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <base/pathWriter.hpp>

namespace base::eventformat
{
namespace
{
constexpr size_t MIN_EVENT_SIZE = 5;
constexpr unsigned char MIN_QUEUE = 0x01;
constexpr unsigned char MAX_QUEUE = 0x7F;
constexpr size_t LOCATION_START = 2;

constexpr size_t INDEX_THRESHOLD = 128;
constexpr const char* LOCATION_PATH = "/kelto/protocol/location";
constexpr const char* ORIGINAL_PATH = "/event/original";

// A new event holding only /kelto/protocol/queue, in a pool the thread
// reuses and without parsing a path: this runs for every event.
std::shared_ptr<json::Json> newEvent(int queue)
{
    static const json::PathWriter::FieldPath queuePath("/kelto/protocol/queue");
    auto event = std::make_shared<json::Json>();
    json::PathWriter writer(*event, INDEX_THRESHOLD);
    writer.setInt(queue, queuePath);
    return event;
}

// Written after the merge, so they replace what the metadata held there.
void setLocationAndMessage(json::Json& event, std::string_view location, std::string_view message)
{
    static const json::PathWriter::FieldPath locationPath(LOCATION_PATH);
    static const json::PathWriter::FieldPath originalPath(ORIGINAL_PATH);
    json::PathWriter writer(event, INDEX_THRESHOLD);
    writer.setString(location, locationPath);
    writer.setString(message, originalPath);
}

// Offset of the first ':' at or after LOCATION_START whose preceding byte is
// not '|', or npos. `escaped` tells whether a "|:" was skipped on the way.
size_t findSeparator(std::string_view event, bool& escaped)
{
    escaped = false;
    size_t from = LOCATION_START;
    while (from < event.size())
    {
        const auto* hit = static_cast<const char*>(std::memchr(event.data() + from, ':', event.size() - from));
        if (hit == nullptr)
        {
            return std::string_view::npos;
        }
        const auto at = static_cast<size_t>(hit - event.data());
        if (event[at - 1] != '|')
        {
            return at;
        }
        escaped = true;
        from = at + 1;
    }
    return std::string_view::npos;
}

std::string unescapeLocation(std::string_view location)
{
    std::string result;
    result.reserve(location.size());
    for (size_t i = 0; i < location.size(); ++i)
    {
        if (location[i] == '|' && i + 1 < location.size() && location[i + 1] == ':')
        {
            result.push_back(':');
            ++i;
            continue;
        }
        result.push_back(location[i]);
    }
    return result;
}

void mergeMetadata(json::Json& event, const json::Json& agentMetadata, const char* failureFormat)
{
    try
    {
        event.merge(true, agentMetadata);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(fmt::runtime(failureFormat), e.what()));
    }
}
} // namespace

std::shared_ptr<json::Json> parseQueueMessage(std::string_view event, const json::Json& agentMetadata)
{
    if (event.size() < MIN_EVENT_SIZE)
    {
        throw std::runtime_error(
            "Invalid format: event must be at least 5 bytes (\"<byte>:<location>:<message>\")");
    }
    if (event[1] != ':')
    {
        throw std::runtime_error(
            "Invalid format: missing ':' after the one-byte queue identifier (\"<byte>:<location>:<message>\")");
    }
    const auto queue = static_cast<unsigned char>(event[0]);
    if (queue < MIN_QUEUE || queue > MAX_QUEUE)
    {
        throw std::runtime_error(fmt::format(
            "Invalid format: queue identifier 0x{:02X} is outside 0x{:02X}..0x{:02X}", queue, MIN_QUEUE, MAX_QUEUE));
    }
    auto document = newEvent(queue);

    bool escaped = false;
    const size_t separator = findSeparator(event, escaped);
    if (separator == std::string_view::npos)
    {
        throw std::runtime_error("Invalid format: missing unescaped ':' between location and message");
    }
    const auto location = event.substr(LOCATION_START, separator - LOCATION_START);
    if (location.empty())
    {
        throw std::runtime_error("Invalid format: location cannot be empty");
    }

    mergeMetadata(*document, agentMetadata, "Agent metadata merge failed: {}");

    // Without an escape the location is copied once, straight into the document.
    const std::string unescaped = escaped ? unescapeLocation(location) : std::string();
    setLocationAndMessage(*document, escaped ? std::string_view(unescaped) : location, event.substr(separator + 1));
    return document;
}

std::shared_ptr<json::Json> makeQueueEvent(std::uint8_t queue,
                                           std::string_view location,
                                           std::string_view message,
                                           const json::Json& agentMetadata)
{
    auto document = newEvent(queue);
    if (location.empty())
    {
        throw std::runtime_error("Invalid format: location cannot be empty");
    }
    mergeMetadata(*document, agentMetadata, "merge failed: {}");
    setLocationAndMessage(*document, location, message);
    return document;
}
} // namespace base::eventformat
