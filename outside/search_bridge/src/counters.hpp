// Counters, what the indexer client's connectors sent and dropped.
#pragma once
#include <atomic>
#include <cstdint>

namespace search_bridge
{
struct Counters
{
    std::atomic<uint64_t> dropped {0};
    std::atomic<uint64_t> requeued {0};
    std::atomic<uint64_t> deduplicated {0};
};
} // namespace search_bridge
