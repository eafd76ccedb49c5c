// The indexer library's synchronous connector behind IIndexerConnectorSync, its errors translated.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <search_bridge/indexerConnectorException.hpp>

#include <holdings_sync/connectorError.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>

namespace invsync::indexer
{

/// The library's failure as the pipeline answers it: its kind 1 to 3 as the
/// cause, anything else Other.
inline ConnectorError translate(const IndexerConnectorException& e)
{
    const int32_t kind = e.kind();
    // The cast relies on Cause numbering 1 to 3 exactly as the library numbers its kinds, so
    // renumbering the enum would change the answers. Kind 3 becomes VersionConflict; kind 0 or 4
    // becomes Other, so ServerError never comes from here.
    const auto cause = kind >= 1 && kind <= 3 ? static_cast<ConnectorError::Cause>(kind) : ConnectorError::Cause::Other;
    return ConnectorError(e.what(), cause, e.rejectedOperations());
}

/// The synchronous connector behind the module's interface. Every operation
/// translates the library's exception, so a by-query conflict met while
/// staging answers with its cause like one met in a flush.
template <typename Connector>
class TIndexerConnectorSyncAdapter final : public IIndexerConnectorSync
{
public:
    // Builds the connector in place from the caller's arguments; an exception thrown during that
    // construction is not translated.
    template <typename... Args>
    explicit TIndexerConnectorSyncAdapter(Args&&... args)
        : m_connector(std::forward<Args>(args)...)
    {
    }

    bool isAvailable() const override { return m_connector.isAvailable(); }

    void bulkIndex(std::string_view id, std::string_view index, std::string_view document) override
    {
        locked([&] { m_connector.bulkIndex(id, index, document); });
    }

    void bulkIndex(std::string_view id, std::string_view index, std::string_view document, std::string_view version)
        override
    {
        locked([&] { m_connector.bulkIndex(id, index, document, version); });
    }

    void bulkDelete(std::string_view id, std::string_view index) override
    {
        locked([&] { m_connector.bulkDelete(id, index); });
    }

    void deleteByQuery(const std::string& index, const std::string& agentId, const std::string& clusterName) override
    {
        locked([&] { m_connector.deleteByQuery(index, agentId, clusterName); });
    }

    void executeUpdateByQuery(const std::vector<std::string>& indices, const nlohmann::json& query) override
    {
        // Goes through translated alone, without the scope lock that the staging calls hold.
        translated([&] { m_connector.executeUpdateByQuery(indices, query); });
    }

    nlohmann::json executeSearchQuery(const std::string& index, const nlohmann::json& query) override
    {
        try
        {
            return m_connector.executeSearchQuery(index, query);
        }
        catch (const IndexerConnectorException& e)
        {
            // Checked before translate, which cannot yield ServerError. A status of 503 ends here
            // with no rejected positions, while 429 falls through and is judged by its kind.
            if (e.httpStatus() >= 500 && e.httpStatus() <= 599)
            {
                throw ConnectorError(e.what(), ConnectorError::Cause::ServerError);
            }
            throw translate(e);
        }
    }

    void flush() override
    {
        translated([&] { m_connector.flush(); });
    }

    BulkRequestStats takeBulkRequestStats() override
    {
        const auto stats = m_connector.takeBulkRequestStats();
        // Positional initialisation: the order must follow the fields of BulkRequestStats, since
        // all three are counters and a swap could go unnoticed.
        return BulkRequestStats {stats.requests, stats.bytes, stats.conflictRetries};
    }

    // Calls made through this reference bypass both the lock and the translation, so they throw
    // the library's own exception.
    Connector& connector() { return m_connector; }

private:
    // Only IndexerConnectorException is converted; other exceptions pass through unchanged.
    template <typename Call>
    static void translated(Call call)
    {
        try
        {
            call();
        }
        catch (const IndexerConnectorException& e)
        {
            throw translate(e);
        }
    }

    template <typename Call>
    void locked(Call call)
    {
        translated(
            [&]
            {
                // The lock needs a named variable, as a temporary would be gone before call runs.
                // Taken inside the translated lambda, it is released by unwinding before the
                // exception is converted, and a library failure while locking is translated too.
                auto scope = m_connector.scopeLock();
                call();
            });
    }

    Connector m_connector;
};

} // namespace invsync::indexer
