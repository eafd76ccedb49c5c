// FakeConnector, an in-memory sync connector that sorts and pages as the indexer does.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <holdings_sync/connectorError.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>

namespace synctest
{

/// A stored state document as the checksum search sees it.
struct StoredDoc
{
    // Compared for equality with the query's kelto.agent.id term.
    std::string agentId;
    // Kept apart from sha1 so that a test can store a document whose field is missing or malformed
    // and still give it a position in the sort.
    std::string sortKey;  ///< the indexer's sort value of checksum.hash.sha1
    nlohmann::json sha1;  ///< the stored field; null leaves the field out
};

/// An in-memory connector: records every call, answers searches with the
/// indexer's ascending sort and strict search_after, and fails on request.
class FakeConnector : public invsync::indexer::IIndexerConnectorSync
{
public:
    bool isAvailable() const override
    {
        // Goes through call() even when it is not logged, so failOn("isAvailable", ...) works
        // whatever recordAvailability says.
        call("isAvailable");
        if (availableThrows)
        {
            throw std::runtime_error("availability unknown");
        }
        return available;
    }

    void bulkIndex(std::string_view id, std::string_view index, std::string_view document) override
    {
        call("bulkIndex " + std::string(id) + " " + std::string(index) + " " + std::string(document));
    }

    void bulkIndex(std::string_view id, std::string_view index, std::string_view document, std::string_view version)
        override
    {
        // The version is added at the end as " v3", so a prefix that matches unversioned writes
        // also matches versioned ones.
        call("bulkIndex " + std::string(id) + " " + std::string(index) + " " + std::string(document) + " v" +
             std::string(version));
    }

    void bulkDelete(std::string_view id, std::string_view index) override
    {
        call("bulkDelete " + std::string(id) + " " + std::string(index));
    }

    void deleteByQuery(const std::string& index, const std::string& agentId, const std::string& cluster) override
    {
        call("deleteByQuery " + index + " " + agentId + " " + cluster);
    }

    void executeUpdateByQuery(const std::vector<std::string>& indices, const nlohmann::json& query) override
    {
        std::string joined;
        for (const auto& index : indices)
        {
            // Puts a comma before every index but the first: "a" and "b" become "a,b".
            joined += (joined.empty() ? "" : ",") + index;
        }
        {
            // The lock ends with this block because call() takes the same mutex, which is not
            // recursive.
            std::lock_guard lock(mutex);
            lastUpdateBody = query;
        }
        call("updateByQuery " + joined);
    }

    nlohmann::json executeSearchQuery(const std::string& index, const nlohmann::json& query) override
    {
        {
            std::lock_guard lock(mutex);
            searches.push_back(query);
        }
        call("search " + index);
        // Runs after the search is logged and without the mutex held, so the override may call
        // back into this connector. A failure set with failOn comes first and skips it.
        if (searchOverride)
        {
            return searchOverride(query);
        }
        return search(query);
    }

    void flush() override
    {
        // The hook runs before the flush is logged, so it sees the calls that led up to it; if it
        // throws, no flush is recorded.
        if (onFlush)
        {
            onFlush();
        }
        call("flush");
    }

    invsync::indexer::BulkRequestStats takeBulkRequestStats() override
    {
        call("takeBulkRequestStats");
        std::lock_guard lock(mutex);
        // Hands over the figures and resets them, so a second take without new figures returns the
        // defaults.
        return std::exchange(stats, {});
    }

    std::vector<std::string> callsSnapshot() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    size_t countOf(const std::string& prefix) const
    {
        std::lock_guard lock(mutex);
        return std::count_if(
            calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; });
    }

    /// The next call whose text starts with the prefix throws what the function throws.
    void failOn(std::string prefix, std::function<void()> thrower)
    {
        std::lock_guard lock(mutex);
        // Holds one failure per prefix: setting the same prefix again replaces the earlier
        // function.
        failures[std::move(prefix)] = std::move(thrower);
    }

    mutable std::mutex mutex;
    mutable std::vector<std::string> calls;
    std::vector<nlohmann::json> searches;
    nlohmann::json lastUpdateBody;
    std::vector<StoredDoc> docs;
    invsync::indexer::BulkRequestStats stats;
    std::atomic<bool> available {true};
    std::atomic<bool> availableThrows {false};
    // Off by default, so that availability checks do not clutter the log that tests compare.
    bool recordAvailability {false};
    std::function<void()> onFlush;
    std::function<nlohmann::json(const nlohmann::json&)> searchOverride;

private:
    // Logs the call, then looks for a planned failure, so a call that fails is still in the log.
    // Each failure fires once and is removed.
    void call(const std::string& text) const
    {
        std::function<void()> thrower;
        {
            std::lock_guard lock(mutex);
            if (text != "isAvailable" || recordAvailability)
            {
                calls.push_back(text);
            }
            // The map is walked in key order and the first match wins: with both "bulk" and
            // "bulkDelete" set, a bulkDelete call uses up "bulk" first.
            for (auto it = failures.begin(); it != failures.end(); ++it)
            {
                if (text.rfind(it->first, 0) == 0)
                {
                    thrower = std::move(it->second);
                    failures.erase(it);
                    break;
                }
            }
        }
        // Invoked after the lock is released, so the function may use the connector itself before
        // it throws.
        if (thrower)
        {
            thrower();
        }
    }

    // Expects query.bool.must to be present, since reading a missing key of a const JSON value is
    // not allowed. Gives an empty string when no clause names the field.
    static std::string termOf(const nlohmann::json& query, const std::string& field)
    {
        for (const auto& clause : query["query"]["bool"]["must"])
        {
            if (clause.contains("term") && clause["term"].contains(field))
            {
                return clause["term"][field].get<std::string>();
            }
        }
        return {};
    }

    nlohmann::json search(const nlohmann::json& query) const
    {
        const auto agent = termOf(query, "kelto.agent.id");
        const auto hash = termOf(query, "checksum.hash.sha1");
        std::vector<StoredDoc> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& doc : docs)
            {
                // An empty hash means the query has no checksum term and does not filter. The
                // agent has no such exception: without an agent term, only documents with an empty
                // agentId match.
                if (doc.agentId == agent && (hash.empty() || doc.sortKey == hash))
                {
                    matching.push_back(doc);
                }
            }
        }
        // Stable, so documents with equal sort keys stay in the order the test added them.
        std::stable_sort(
            matching.begin(), matching.end(), [](const auto& a, const auto& b) { return a.sortKey < b.sortKey; });
        nlohmann::json hits = nlohmann::json::array();
        const auto size = query["size"].get<size_t>();
        const std::string after = query.contains("search_after") ? query["search_after"][0].get<std::string>() : "";
        for (const auto& doc : matching)
        {
            if (hits.size() == size)
            {
                break;
            }
            // Strictly greater, so ties across a page border are lost. With keys a, b, b, c and
            // size 2, the first page holds a and b; searching after b then returns only c, and the
            // second b is never seen.
            if (!after.empty() && doc.sortKey <= after)
            {
                continue;
            }
            nlohmann::json hit;
            hit["_source"] = nlohmann::json::object();
            if (!doc.sha1.is_null())
            {
                hit["_source"]["checksum"]["hash"]["sha1"] = doc.sha1;
            }
            hit["sort"] = nlohmann::json::array({doc.sortKey});
            hits.push_back(std::move(hit));
        }
        nlohmann::json response;
        // Counts all matches, whatever the page size or search_after; in a paged search each page
        // reports the same total.
        response["hits"]["total"]["value"] = matching.size();
        response["hits"]["hits"] = std::move(hits);
        return response;
    }

    // Mutable because call() is const, so that isAvailable() can use it, yet removes the failure
    // it fires.
    mutable std::map<std::string, std::function<void()>> failures;
};

} // namespace synctest
