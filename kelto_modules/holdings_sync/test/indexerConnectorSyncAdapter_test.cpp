// Tests of the sync connector adapter against a stand-in library connector: translated
// failures and the scope lock.
#include <holdings_sync/indexerConnectorSyncAdapter.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace
{

using invsync::indexer::ConnectorError;

/// Stands in for the library's connector: every call runs `fault`, and records
/// whether the scope lock was held.
struct LibraryConnector
{
    // Returns a lock that is already held; the caller keeps the mutex for as long as it keeps the
    // returned object.
    std::unique_lock<std::mutex> scopeLock() { return std::unique_lock(mutex); }
    bool isAvailable() const { return true; }
    void bulkIndex(std::string_view, std::string_view, std::string_view) { run(); }
    void bulkIndex(std::string_view, std::string_view, std::string_view, std::string_view) { run(); }
    void bulkDelete(std::string_view, std::string_view) { run(); }
    void deleteByQuery(const std::string&, const std::string&, const std::string&) { run(); }
    void executeUpdateByQuery(const std::vector<std::string>&, const nlohmann::json&) { run(); }
    nlohmann::json executeSearchQuery(const std::string&, const nlohmann::json&)
    {
        run();
        return {{"hits", 1}};
    }
    void flush() { run(); }
    // Three different figures, so the adapter cannot swap two fields without a test noticing.
    invsync::indexer::BulkRequestStats takeBulkRequestStats() { return {3, 4, 5}; }

    void run()
    {
        lockedDuringCall = !mutex.try_lock();
        if (!lockedDuringCall)
        {
            mutex.unlock();
        }
        // With no fault set, the call simply succeeds.
        if (fault)
        {
            fault();
        }
    }

    std::mutex mutex;
    bool lockedDuringCall {false};
    std::function<void()> fault;
};

using Adapter = invsync::indexer::TIndexerConnectorSyncAdapter<LibraryConnector>;

// Runs each of the six operations against each of the five failure kinds, since the adapter has to
// translate in every one of its methods. Search is left out because it has its own rule for server
// errors.
TEST(IndexerConnectorSyncAdapter, EveryOperationTranslatesTheLibraryFailure)
{
    Adapter adapter;
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"bulkIndex", [&] { adapter.bulkIndex("i", "x", "{}"); }},
        {"bulkIndex versioned", [&] { adapter.bulkIndex("i", "x", "{}", "3"); }},
        {"bulkDelete", [&] { adapter.bulkDelete("i", "x"); }},
        {"deleteByQuery", [&] { adapter.deleteByQuery("x", "001", "c"); }},
        {"updateByQuery", [&] { adapter.executeUpdateByQuery({"x"}, {}); }},
        {"flush", [&] { adapter.flush(); }},
    };
    const struct
    {
        int32_t kind;
        ConnectorError::Cause cause;
    } kinds[] = {{0, ConnectorError::Cause::Other},
                 {1, ConnectorError::Cause::DocumentsRejected},
                 {2, ConnectorError::Cause::RetryBudgetExhausted},
                 {3, ConnectorError::Cause::VersionConflict},
                 {7, ConnectorError::Cause::Other}};
    for (const auto& [name, operation] : operations)
    {
        for (const auto& k : kinds)
        {
            // Captures k by reference, which is valid only for this round; the next round replaces
            // the function before anything calls it again.
            adapter.connector().fault = [&] { throw IndexerConnectorException("refused", k.kind, 409); };
            try
            {
                operation();
                // Records the failure without ending the test, so the remaining pairs still run.
                // Without it, an operation that swallowed the error would pass unnoticed.
                ADD_FAILURE() << name << " did not throw";
            }
            catch (const ConnectorError& e)
            {
                EXPECT_EQ(e.cause(), k.cause) << name << " kind " << k.kind;
                // The library's message must survive the translation, as it is what reaches the
                // logs or the caller.
                EXPECT_STREQ(e.what(), "refused");
            }
        }
    }
}

TEST(IndexerConnectorSyncAdapter, SearchFailuresWithA5xxAreServerErrors)
{
    Adapter adapter;
    EXPECT_EQ(adapter.executeSearchQuery("x", {})["hits"], 1);
    // Kind 2 alone would become RetryBudgetExhausted, as in the table above; for a search, the 503
    // status takes precedence and gives ServerError.
    adapter.connector().fault = [] { throw IndexerConnectorException("busy", 2, 503); };
    try
    {
        adapter.executeSearchQuery("x", {});
        ADD_FAILURE();
    }
    catch (const ConnectorError& e)
    {
        EXPECT_EQ(e.cause(), ConnectorError::Cause::ServerError);
    }
    adapter.connector().fault = [] { throw IndexerConnectorException("bad query", 0, 400); };
    // Checks only that a 400 is still translated to ConnectorError, not which cause it carries.
    EXPECT_THROW(adapter.executeSearchQuery("x", {}), ConnectorError);
    adapter.connector().fault = [] { throw std::logic_error("other"); };
    // Exceptions that are not the library's own type pass through unchanged, so a programming
    // error is not mistaken for an indexer failure.
    EXPECT_THROW(adapter.flush(), std::logic_error);
}

TEST(IndexerConnectorSyncAdapter, StagingCallsHoldTheScopeLock)
{
    Adapter adapter;
    adapter.bulkIndex("i", "x", "{}");
    // Each call overwrites this flag, so it has to be read before the next operation.
    EXPECT_TRUE(adapter.connector().lockedDuringCall);
    adapter.deleteByQuery("x", "001", "c");
    EXPECT_TRUE(adapter.connector().lockedDuringCall);
    adapter.flush();
    // Flush must reach the library without the scope lock held by the adapter, unlike the two
    // staging calls before it.
    EXPECT_FALSE(adapter.connector().lockedDuringCall);
    const auto stats = adapter.takeBulkRequestStats();
    EXPECT_EQ(stats.requests, 3u);
    EXPECT_EQ(stats.conflictRetries, 5u);
}

} // namespace
