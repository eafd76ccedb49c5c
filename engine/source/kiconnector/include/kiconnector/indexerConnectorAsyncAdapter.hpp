// The adapter that owns the library's indexer connector and forwards the gateway's calls.
#pragma once
#include <memory>

#include <kiconnector/iindexerConnectorAsync.hpp>

// Declared by name only, at global scope where the library has it, so that including this header
// does not pull in the library's own.
class IndexerConnectorAsync;

namespace kiconnector
{
// Owns the library connector and forwards to it.
class IndexerConnectorAsyncAdapter final : public IIndexerConnectorAsync
{
public:
    explicit IndexerConnectorAsyncAdapter(std::unique_ptr<IndexerConnectorAsync> connector);
    // Not defined in the class: m_connector deletes an IndexerConnectorAsync, which is incomplete
    // here, so the body has to stand in a source file where the type is complete.
    ~IndexerConnectorAsyncAdapter() override;

    bool tryIndexDataStream(std::string_view index, std::string_view id, std::string_view data) override;
    // Replaces the copying default of the interface, so the hold on the keeper is settled behind
    // this call: given back when it throws or the document goes, still the caller's when it
    // returns false.
    bool tryIndexHeld(std::string_view index,
                      std::string_view id,
                      std::string_view data,
                      search_bridge::TextKeeper keeper,
                      uint64_t bytes) override;
    // The interface's default answers null, which stands for a connector without a queue.
    std::shared_ptr<const search_bridge::DocumentRoom> documentRoom() const override;
    uint64_t getQueueSize() const override;
    uint64_t getDroppedEvents() const override;
    uint64_t getRequeuedEvents() const override;
    uint64_t getDeduplicatedEvents() const override;
    PointInTime createPointInTime(const std::vector<std::string>& indices,
                                  std::string_view keepAlive,
                                  bool allowPartialCreation) override;
    void deletePointInTime(const PointInTime& pit) override;
    nlohmann::json search(const PointInTime& pit,
                          std::size_t size,
                          const nlohmann::json& query,
                          const nlohmann::json& sort,
                          const std::optional<nlohmann::json>& searchAfter,
                          const std::optional<nlohmann::json>& source) override;
    nlohmann::json search(std::string_view index,
                          std::size_t size,
                          const nlohmann::json& query,
                          const std::optional<nlohmann::json>& source) override;

private:
    std::unique_ptr<IndexerConnectorAsync> m_connector;
};
} // namespace kiconnector
