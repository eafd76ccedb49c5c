// DiscardingConnector, a sync connector that keeps nothing, for benchmarks.
#pragma once

#include <holdings_sync/iIndexerConnectorSync.hpp>

namespace synctest
{

/// Accepts everything and keeps nothing, so a benchmark measures only our side.
class DiscardingConnector final : public invsync::indexer::IIndexerConnectorSync
{
public:
    bool isAvailable() const override { return true; }
    void bulkIndex(std::string_view, std::string_view, std::string_view document) override { bytes += document.size(); }
    void bulkIndex(std::string_view, std::string_view, std::string_view document, std::string_view) override
    {
        bytes += document.size();
    }
    void bulkDelete(std::string_view, std::string_view) override {}
    void deleteByQuery(const std::string&, const std::string&, const std::string&) override {}
    void executeUpdateByQuery(const std::vector<std::string>&, const nlohmann::json&) override {}
    nlohmann::json executeSearchQuery(const std::string&, const nlohmann::json&) override { return {}; }
    void flush() override {}

    size_t bytes {0};
};

} // namespace synctest
