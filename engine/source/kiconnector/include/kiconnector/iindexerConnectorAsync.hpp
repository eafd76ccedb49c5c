// What the engine's indexer gateway uses of the indexer-connector library, behind an
// interface so tests can put a double in its place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <search_bridge/indexerConnectorException.hpp>
#include <search_bridge/pointInTime.hpp>
#include <search_bridge/documentRoom.hpp>
#include <search_bridge/textKeeper.hpp>

namespace kiconnector
{
// What the gateway uses of the indexer-connector library, one operation each.
class IIndexerConnectorAsync
{
public:
    virtual ~IIndexerConnectorAsync() = default;

    // False when the queue has no room for the document; other refusals throw.
    virtual bool tryIndexDataStream(std::string_view index, std::string_view id, std::string_view data) = 0;
    // The same for a document read where `keeper` keeps it: the queued document takes one of
    // its holds, given back when it goes or when it throws; refused (false), the hold stays
    // the caller's. `bytes` (the name, the id and what the keeper keeps for it) counts against
    // the queue's room. A double copies it.
    virtual bool tryIndexHeld(std::string_view index,
                              std::string_view id,
                              std::string_view data,
                              search_bridge::TextKeeper keeper,
                              uint64_t /*bytes*/)
    {
        bool taken = false;
        try
        {
            taken = tryIndexDataStream(index, id, data);
        }
        catch (...)
        {
            keeper.giveBack(1);
            throw;
        }
        if (taken)
        {
            keeper.giveBack(1);
        }
        return taken;
    }
    // The queue's room, asked before a document is made; none for a double that has no queue.
    virtual std::shared_ptr<const search_bridge::DocumentRoom> documentRoom() const { return nullptr; }
    virtual uint64_t getQueueSize() const = 0;
    virtual uint64_t getDroppedEvents() const = 0;
    virtual uint64_t getRequeuedEvents() const = 0;
    virtual uint64_t getDeduplicatedEvents() const = 0;
    virtual PointInTime createPointInTime(const std::vector<std::string>& indices,
                                          std::string_view keepAlive,
                                          bool allowPartialCreation) = 0;
    virtual void deletePointInTime(const PointInTime& pit) = 0;
    virtual nlohmann::json search(const PointInTime& pit,
                                  std::size_t size,
                                  const nlohmann::json& query,
                                  const nlohmann::json& sort,
                                  const std::optional<nlohmann::json>& searchAfter,
                                  const std::optional<nlohmann::json>& source) = 0;
    virtual nlohmann::json search(std::string_view index,
                                  std::size_t size,
                                  const nlohmann::json& query,
                                  const std::optional<nlohmann::json>& source) = 0;
};
} // namespace kiconnector
