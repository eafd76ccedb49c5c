// The batch reader: header through the agent cache, events cut and unfolded in place,
// reception stamps taken once a batch.
#include <api/event/protocol.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <agentcache/agentMetadataCache.hpp>
#include <base/utils/timeUtils.hpp>

namespace api::event::protocol
{
namespace
{
// Removes, in place, the one space the writer put after each inner line feed;
// returns the text's new length.
size_t unfold(char* text, size_t size)
{
    size_t out = 0;
    for (size_t in = 0; in < size; ++in)
    {
        text[out++] = text[in];
        if (text[in] == '\n' && in + 1 < size && text[in + 1] == ' ')
        {
            ++in;
        }
    }
    return out;
}

void parseLines(std::string batch,
                std::vector<router::IngestEvent>& events,
                agentcache::AgentMetadataCache& cache,
                const StampFunction& stamp)
{
    const auto headerEnd = batch.find('\n');
    if (headerEnd == std::string::npos)
    {
        throw std::runtime_error("Missing newline after header");
    }
    const auto headerLine = std::string_view(batch).substr(0, headerEnd);
    if (headerLine.size() < 2 || headerLine[0] != 'H' || headerLine[1] != ' ')
    {
        throw std::runtime_error("Invalid header format, expected 'H {json}'");
    }
    router::BatchHeader::Sharer header(cache.resolveHeader(headerLine.substr(2)).document, std::move(batch));
    // Events view the text where the batch keeps it, not where it came from.
    std::string& text = header.text();
    const char* const data = text.data();
    const size_t size = text.size();

    const auto first = events.size();
    size_t position = headerEnd + 1;
    while (position < size)
    {
        if (data[position] == '\n')
        {
            ++position;
            continue;
        }
        if (position + 1 >= size || data[position] != 'E' || data[position + 1] != ' ')
        {
            throw std::runtime_error("Expected 'E ' at event start");
        }
        const size_t start = position + 2;
        // One pass over the line feeds: the first one followed by "E " ends the event,
        // and one before its trailing line feeds means it was folded.
        size_t end = size;
        size_t firstFeed = size;
        for (size_t from = start; from < size;)
        {
            const auto* feed = static_cast<const char*>(std::memchr(data + from, '\n', size - from));
            if (feed == nullptr)
            {
                break;
            }
            const auto at = static_cast<size_t>(feed - data);
            if (at + 2 < size && data[at + 1] == 'E' && data[at + 2] == ' ')
            {
                end = at;
                break;
            }
            firstFeed = std::min(firstFeed, at);
            from = at + 1;
        }
        const size_t next = end;
        while (end > start && data[end - 1] == '\n')
        {
            --end;
        }
        // Only this event's bytes change: the ones before are handed over, the separator after is found.
        const size_t length = firstFeed < end ? unfold(text.data() + start, end - start) : end - start;
        events.emplace_back(header.share(), std::string_view(data + start, length), 0);
        position = next + 1;
    }

    // The events of a batch arrive together: one clock reading and one update of the
    // process-wide last stamp for all of them (the ingest threads met on it for every event).
    const auto count = events.size() - first;
    if (count != 0)
    {
        auto next = stamp(count);
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(first); event != events.end(); ++event)
        {
            event->stamp = next++;
        }
    }
}
} // namespace

void parseBatch(std::string body,
                std::vector<router::IngestEvent>& events,
                const std::shared_ptr<agentcache::AgentMetadataCache>& cache,
                const StampFunction& stamp)
{
    if (!cache)
    {
        throw std::runtime_error("Agent metadata cache is not initialized");
    }
    const auto first = events.size();
    try
    {
        parseLines(std::move(body), events, *cache, stamp);
    }
    catch (const std::exception& e)
    {
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(first), events.end());
        throw std::runtime_error(fmt::format("NDJson parser error, {}", e.what()));
    }
}

StampFunction defaultReceptionStamp()
{
    return [](std::size_t count)
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(base::time::now().time_since_epoch()).count();
        return base::time::reserveUniqueNanos(base::time::lastUniqueNanos(), now, static_cast<std::int64_t>(count));
    };
}
} // namespace api::event::protocol
