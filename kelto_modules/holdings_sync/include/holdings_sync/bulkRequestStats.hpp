// BulkRequestStats, what a sync connector sent to the indexer since it was last asked.
#pragma once

#include <cstdint>

namespace invsync::indexer
{

/// What a sync connector sent since the previous time its statistics were taken.
struct BulkRequestStats
{
    uint64_t requests {0};        ///< _bulk HTTP requests, splits and retries included
    uint64_t bytes {0};           ///< NDJSON payload bytes they carried
    uint64_t conflictRetries {0}; ///< by-query version conflicts waited out and retried
};

} // namespace invsync::indexer
