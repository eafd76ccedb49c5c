// Event batches posted to the engine API: a header line of agent metadata,
// then one line per event.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <agentcache/agentMetadataCache.hpp>
#include <api/event/protocol.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh cache per input, so a run does not depend on the ones before it.
    const auto cache = std::make_shared<agentcache::AgentMetadataCache>(std::chrono::seconds(300));
    std::string body(reinterpret_cast<const char*>(data), size);
    int64_t stamp = 0;
    try
    {
        std::vector<router::IngestEvent> events;
        api::event::protocol::parseBatch(
            std::move(body), events, cache,
            [&stamp](std::size_t count) { return std::exchange(stamp, stamp + static_cast<int64_t>(count)); });
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
