// The batch reader: header through the agent cache, events cut and unfolded in place,
// reception stamps taken a run at a time.
#include <api/event/protocol.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <agentcache/agentMetadataCache.hpp>
#include <base/utils/timeUtils.hpp>

namespace api::event::protocol
{
namespace
{
constexpr std::string_view EVENT_SEPARATOR = "\nE ";
// Reception stamps taken at once; a batch usually holds hundreds of events.
constexpr size_t STAMP_RUN = 64;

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
                const EventCallback& onEvent,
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
    const std::string_view body = text;

    // The events of a batch arrive together: stamps are taken a run at a time, one clock
    // reading and one update of the process-wide last stamp for each (the ingest threads
    // met on it for every event). A run's unused stamps are never handed out.
    int64_t nextStamp = 0;
    size_t stampsLeft = 0;
    size_t position = headerEnd + 1;
    while (position < body.size())
    {
        if (body[position] == '\n')
        {
            ++position;
            continue;
        }
        if (position + 1 >= body.size() || body[position] != 'E' || body[position + 1] != ' ')
        {
            throw std::runtime_error("Expected 'E ' at event start");
        }
        const size_t start = position + 2;
        const auto separator = body.find(EVENT_SEPARATOR, start);
        size_t end = separator == std::string_view::npos ? body.size() : separator;
        while (end > start && body[end - 1] == '\n')
        {
            --end;
        }

        if (onEvent)
        {
            auto event = body.substr(start, end - start);
            if (event.find('\n') != std::string_view::npos)
            {
                // Only this event's bytes change: the ones before are handed over, the separator after is found.
                event = event.substr(0, unfold(text.data() + start, event.size()));
            }
            if (stampsLeft == 0)
            {
                nextStamp = stamp(STAMP_RUN);
                stampsLeft = STAMP_RUN;
            }
            --stampsLeft;
            onEvent(router::IngestEvent {header.share(), event, nextStamp++});
        }

        if (separator == std::string_view::npos)
        {
            return;
        }
        position = separator + 1;
    }
}
} // namespace

void parseBatch(std::string body,
                const EventCallback& onEvent,
                const std::shared_ptr<agentcache::AgentMetadataCache>& cache,
                const StampFunction& stamp)
{
    if (!cache)
    {
        throw std::runtime_error("Agent metadata cache is not initialized");
    }
    try
    {
        parseLines(std::move(body), onEvent, *cache, stamp);
    }
    catch (const std::exception& e)
    {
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
