// The indexer's answers to the synchronous connector's bulk and by-query requests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <search_bridge/indexerConnectorException.hpp>

#include "syncCore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    // The first byte shapes the operations the answer is read against: count and kinds.
    const uint8_t shape = data[0];
    std::vector<search_bridge::SyncOperation> operations;
    for (unsigned i = 0; i < (shape & 0x7U); ++i)
    {
        const bool remove = ((shape >> 3) & (1U << (i % 5))) != 0;
        operations.push_back({remove ? search_bridge::BulkAction::Delete : search_bridge::BulkAction::Index, "index",
                              "id-" + std::to_string(i), remove ? "" : "{}", (i % 2) != 0 ? "7" : "", i});
    }
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<search_bridge::SyncOperation> retry;
    std::string reason;
    search_bridge::BulkRejections rejected;
    try
    {
        search_bridge::readBulkItems(body, operations, retry, reason, rejected);
    }
    catch (const IndexerConnectorException&)
    {
    }
    // Each operation is done, retried or refused, never two of them.
    if (retry.size() + rejected.positions.size() > operations.size())
    {
        std::abort();
    }
    for (const auto position : rejected.positions)
    {
        if (position >= operations.size())
        {
            std::abort();
        }
    }
    (void)search_bridge::versionConflicts(body);
    return 0;
}
