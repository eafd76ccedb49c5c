// The cache of agent metadata documents from ingest batch headers, keyed by agent id:
// the event parser resolves each header here, the maintenance loop evicts idle entries.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fastmetrics/iMetric.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace json
{
class Json;
} // namespace json

namespace agentcache
{
// Agent metadata documents of ingest batch headers, cached under their exact
// text: agents send the same header again and again, so a known text costs a
// hash and a comparison under a shared lock. One entry per agent id.
class AgentMetadataCache
{
public:
    struct CacheEntry
    {
        // Never changed after creation: events keep it valid after the entry is gone.
        std::shared_ptr<json::Json> document;
        size_t hash;
        std::string text;
        // Steady nanoseconds, written by hits under the shared lock.
        std::atomic<std::int64_t> lastAccess;
    };

    enum class Outcome : uint8_t
    {
        Hit = 0,
        Insertion = 1,
        Update = 2
    };

    struct Resolved
    {
        std::shared_ptr<json::Json> document;
        Outcome outcome;
    };

    // ttl in 1 to 86400 seconds and a clock, else std::invalid_argument. Needs the metrics registry.
    explicit AgentMetadataCache(std::chrono::seconds ttl,
                                portald::common::SteadyClock clock = portald::common::steadyNowNs);
    ~AgentMetadataCache();

    // The shared, checked document of a header's JSON text. Throws the JSON
    // parse error or std::runtime_error "AgentMetadataCache: ..." when the
    // agent id or the reserved member rules are broken; a refused text leaves
    // the cache unchanged. Safe from many threads.
    Resolved resolveHeader(std::string_view headerText);

    // Removes the entries without a hit for longer than the time-to-live; returns how many.
    size_t cleanup();

    size_t size() const;

private:
    Resolved hit(CacheEntry& entry);

    const std::chrono::seconds m_ttl;
    const portald::common::SteadyClock m_clock;
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<CacheEntry>> m_byAgent;
    std::unordered_map<size_t, std::shared_ptr<CacheEntry>> m_byHash;
    std::shared_ptr<fastmetrics::ICounter> m_hits;
    std::shared_ptr<fastmetrics::ICounter> m_insertions;
    std::shared_ptr<fastmetrics::ICounter> m_updates;
    std::shared_ptr<fastmetrics::ICounter> m_evictions;
};
} // namespace agentcache
