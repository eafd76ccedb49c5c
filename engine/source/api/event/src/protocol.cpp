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

// One copy of the text, without the one space the writer put after each inner line feed.
std::string unfold(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (;;)
    {
        const auto lineFeed = text.find('\n', from);
        if (lineFeed == std::string_view::npos)
        {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, lineFeed + 1 - from));
        from = lineFeed + 1;
        if (from < text.size() && text[from] == ' ')
        {
            ++from;
        }
    }
}

void parseLines(std::string_view body,
                const EventCallback& onEvent,
                agentcache::AgentMetadataCache& cache,
                const StampFunction& stamp)
{
    const auto headerEnd = body.find('\n');
    if (headerEnd == std::string_view::npos)
    {
        throw std::runtime_error("Missing newline after header");
    }
    const auto headerLine = body.substr(0, headerEnd);
    if (headerLine.size() < 2 || headerLine[0] != 'H' || headerLine[1] != ' ')
    {
        throw std::runtime_error("Invalid header format, expected 'H {json}'");
    }
    router::BatchHeader::Sharer header(cache.resolveHeader(headerLine.substr(2)).document);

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
            const auto text = body.substr(start, end - start);
            std::string event =
                text.find('\n') == std::string_view::npos ? std::string(text) : unfold(text);
            onEvent(router::IngestEvent {header.share(), std::move(event), stamp()});
        }

        if (separator == std::string_view::npos)
        {
            return;
        }
        position = separator + 1;
    }
}
} // namespace

void parseBatch(std::string_view body,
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
        parseLines(body, onEvent, *cache, stamp);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("NDJson parser error, {}", e.what()));
    }
}

StampFunction defaultReceptionStamp()
{
    return []
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(base::time::now().time_since_epoch()).count();
        return base::time::nextUniqueNanos(base::time::lastUniqueNanos(), now);
    };
}
} // namespace api::event::protocol
