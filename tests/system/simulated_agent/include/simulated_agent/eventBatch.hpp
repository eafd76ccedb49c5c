// The simulated agent's event batches and their zstd frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simulated_agent
{

struct Event
{
    // The queue letter of the collector that read it ('1' for log files).
    char queue {'1'};
    std::string location;
    std::string text;
};

// A stateless batch: the "H " header line naming the agent, then one "E " line per event; line feeds inside an
// event continue on the next line after one space.
std::string eventBatch(std::uint32_t agentId, std::string_view name, const std::vector<Event>& events);

// One zstd frame of the bytes.
std::string zstdCompress(std::string_view bytes);

} // namespace simulated_agent
