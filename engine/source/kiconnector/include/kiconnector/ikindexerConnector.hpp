// The engine's gateway to the indexer: queued indexing, policy and IOC queries, readiness
// and remote settings, for the syncs, the outputs and the metrics.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <base/json.hpp>
#include <kiconnector/types.hpp>
#include <search_bridge/indexerConnectorException.hpp>
#include <search_bridge/textKeeper.hpp>

namespace kiconnector
{
// The engine's gateway to the external indexer. Failures of queries are thrown
// (IndexerConnectorException or std::runtime_error); an empty optional means the named
// consumer is not ready and the caller skips this cycle.
class IKIndexerConnector
{
public:
    using IocCallback = std::function<void(const std::string& name, const std::string& document)>;

    virtual ~IKIndexerConnector() = default;

    // Queues one document under a new time-ordered id; failures are counted, never thrown.
    virtual void index(std::string_view index, std::string_view data) = 0;
    // Whether the queue has no room now for a document of that name and text size, which is
    // then counted as refused: asked before a text is kept for a later indexHeld. A double has room.
    virtual bool refusesForRoom(std::string_view /*name*/, uint64_t /*bytes*/) { return false; }
    // Queues a document as index does, its text read where `keeper` keeps it, not copied: the document takes one of
    // its holds, given back when it goes, at once when it is not queued; `bytes`, what the
    // keeper keeps for it, counts against the queue's room. A double copies it.
    virtual void indexHeld(std::string_view name, std::string_view data, search_bridge::TextKeeper keeper, uint64_t bytes)
    {
        (void)bytes;
        try
        {
            index(name, data);
        }
        catch (...)
        {
            keeper.giveBack(1);
            throw;
        }
        keeper.giveBack(1);
    }

    virtual std::optional<PolicyResources> getPolicy(std::string_view space,
                                                     std::optional<std::string_view> consumer) = 0;
    virtual std::optional<PolicyHashStatus> getPolicyHashAndEnabled(std::string_view space,
                                                                    std::optional<std::string_view> consumer) = 0;
    virtual bool spaceExists(std::string_view space) = 0;
    virtual bool iocDataIndexExists() = 0;
    virtual std::optional<std::map<std::string, std::string>>
    getIocTypeHashes(std::optional<std::string_view> consumer) = 0;
    // processed: onIoc calls that returned; failed: IOC documents read but not delivered.
    virtual std::optional<BatchCount> streamIocsByType(std::string_view iocType,
                                                       std::size_t batchSize,
                                                       const IocCallback& onIoc,
                                                       std::optional<std::string_view> consumer) = 0;
    virtual bool isConsumerReadyForSync(std::string_view consumer) = 0;
    virtual json::Json getRemoteSettings() = 0;

    // Bytes queued for indexing.
    virtual uint64_t getQueueSize() const = 0;
    // Documents lost: refused at index time and given up by the library.
    virtual uint64_t getDroppedEvents() const = 0;
    virtual uint64_t getRequeuedEvents() const = 0;
};
} // namespace kiconnector
