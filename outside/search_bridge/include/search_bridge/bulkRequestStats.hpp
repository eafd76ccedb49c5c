// BulkRequestStats, what the synchronous connector's bulk and by-query requests cost.
#pragma once
#include <cstdint>

namespace search_bridge
{
struct BulkRequestStats
{
    uint64_t requests {0};        // _bulk requests sent, splits and retries included
    uint64_t bytes {0};           // their NDJSON bytes
    uint64_t conflictRetries {0}; // by-query version conflicts waited out
};
} // namespace search_bridge
