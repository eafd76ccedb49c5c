// The simulated agent's stateless batch text and its zstd compression.
#include <simulated_agent/eventBatch.hpp>

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include <simulated_agent/tokens.hpp>

namespace simulated_agent
{

// Builds the text of a stateless batch and packs bytes into a zstd frame; the two steps are
// independent, and the caller passes the text from one to the other. JSON escaping keeps the
// header on one line. An event from queue 1 at "a.log" with the text "x", line feed, "y" becomes
// the line "E 1:a.log:x" followed by " y".
std::string eventBatch(std::uint32_t agentId, std::string_view name, const std::vector<Event>& events)
{
    const nlohmann::json header {{"kelto", {{"agent", {{"id", canonicalId(agentId)}, {"name", std::string(name)}}}}}};
    std::string batch = "H " + header.dump() + "\n";
    for (const auto& event : events)
    {
        batch += "E ";
        batch += event.queue;
        batch += ":" + event.location + ":";
        for (const char c : event.text)
        {
            batch += c;
            if (c == '\n')
            {
                // The space marks a continuation, so text after a line feed cannot be read as a
                // new "H " or "E " line.
                batch += ' ';
            }
        }
        batch += "\n";
    }
    return batch;
}

std::string zstdCompress(std::string_view bytes)
{
    // The bound is the worst case for this input size, so the frame always fits; it is cut to the
    // real size afterwards.
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    const auto size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(size) != 0)
    {
        throw std::runtime_error(ZSTD_getErrorName(size));
    }
    frame.resize(size);
    return frame;
}

} // namespace simulated_agent
