// SyncCore: the sync connector's bulk bodies, busy retries and refused items.
#include "syncCore.hpp"

#include <algorithm>
#include <utility>

#include <line_format/lineFormat.hpp>

#include "bulkVerdict.hpp"
#include "jsonText.hpp"
#include "retryBudget.hpp"

namespace search_bridge
{
namespace
{
// The indexer is busy or failing: the same request may succeed later.
bool busy(long status)
{
    // Judges whole answers and single bulk items alike. Status 0, which readBulkItems uses for an
    // item without a result, is not busy, so that item is rejected rather than retried.
    return status == 429 || status >= 500;
}

std::string statusText(long status, const std::string& reason)
{
    return "HTTP status " + std::to_string(status) + ": " + reason;
}

[[noreturn]] void giveUp(const std::string& what, uint64_t retries, const std::string& failure)
{
    // `retries` counts the waits taken, not the sends: with the default bound of 5, the request
    // has gone out six times.
    throw IndexerConnectorException(what + " gave up after " + std::to_string(retries) + " retries: " + failure,
                                    IndexerConnectorException::RetryBudgetExhausted);
}
} // namespace

// Writes operations `begin` up to but not including `end` as NDJSON. An index operation takes two
// lines, its action and its document; a delete takes one. An operation on index "a" with id "7"
// and version 3 starts with
// {"index":{"_index":"a","_id":"7","version":3,"version_type":"external_gte"}}.
std::string buildSyncBulkBody(const std::vector<SyncOperation>& operations, std::size_t begin, std::size_t end)
{
    std::string body;
    for (std::size_t i = begin; i < end; ++i)
    {
        const auto& operation = operations[i];
        body += operation.action == BulkAction::Delete ? R"({"delete":{"_index":)" : R"({"index":{"_index":)";
        base::logging::appendJsonString(body, operation.index);
        body += R"(,"_id":)";
        base::logging::appendJsonString(body, operation.id);
        if (!operation.version.empty())
        {
            // The version goes in unquoted, so it must be the text of a JSON number. With
            // external_gte the indexer accepts a version equal to the one it holds, so repeating a
            // write is no conflict.
            body += R"(,"version":)" + operation.version + R"(,"version_type":"external_gte")";
        }
        body += "}}\n";
        if (operation.action != BulkAction::Delete)
        {
            appendDocumentLine(body, operation.document);
        }
    }
    return body;
}

SyncCore::SyncCore(Settings parsed, Logger logger, std::shared_ptr<HttpTransport> shared)
    : settings(std::move(parsed))
    , log(std::move(logger))
    , transport(std::move(shared))
{
}

void SyncCore::stage(SyncOperation operation)
{
    // The place among the operations staged since the last flush. It stays with the operation
    // through splits and retries, and is what flush reports for a rejected one.
    operation.position = m_pending.size();
    m_pending.push_back(std::move(operation));
}

void SyncCore::flush()
{
    // The queue is emptied before anything is sent, so operations staged after a flush that threw
    // start again at position 0.
    auto operations = std::exchange(m_pending, {});
    const auto total = operations.size();
    BulkRejections rejected;
    std::size_t begin = 0;
    while (begin < operations.size())
    {
        // Each request stays within the bulk cap, with at least one operation.
        std::size_t end = begin;
        uint64_t bytes = 0;
        // With a cap of 10 MB, operations of 6, 3 and 5 MB go out as 6 + 3 and then 5. One larger
        // than the cap still goes, alone; otherwise the outer loop would never advance. Sizes are
        // read here, before sendBulk moves the operations out.
        while (end < operations.size() && (end == begin || bytes + operations[end].bytes() <= settings.maxBulkSize))
        {
            bytes += operations[end++].bytes();
        }
        sendBulk(operations, begin, end, rejected);
        begin = end;
    }
    if (!rejected.positions.empty())
    {
        // Positions can arrive out of order: if operation 0 is busy at first and rejected on its
        // retry, operation 2 may have been rejected before it.
        std::sort(rejected.positions.begin(), rejected.positions.end());
        throw IndexerConnectorException("The indexer rejected " + std::to_string(rejected.positions.size()) + " of "
                                            + std::to_string(total) + " operations (" + rejected.reason + ")",
                                        IndexerConnectorException::DocumentsRejected, 0, std::move(rejected.positions));
    }
}

// Sends one range until nothing in it is left to retry or the budget runs out. The operations are
// moved out of the caller's vector, so the caller must not read that range again. Items refused
// for good are added to `rejected` and do not stop the others; a refusal of the whole request
// throws.
void SyncCore::sendBulk(std::vector<SyncOperation>& operations, std::size_t begin, std::size_t end,
                        BulkRejections& rejected)
{
    std::vector<SyncOperation> current(std::make_move_iterator(operations.begin() + static_cast<std::ptrdiff_t>(begin)),
                                       std::make_move_iterator(operations.begin() + static_cast<std::ptrdiff_t>(end)));
    RetryBudget budget(settings);
    while (true)
    {
        // Built anew each round, because after a partial success `current` holds just the busy
        // items.
        const auto body = buildSyncBulkBody(current, 0, current.size());
        ++stats.requests;
        stats.bytes += body.size();
        std::string failure;
        std::vector<SyncOperation> retry;
        try
        {
            const auto response = transport->send(Method::Post, "/_bulk?refresh=true", body, "application/x-ndjson",
                                                  settings.requestTimeout);
            // A single operation cannot be split, so its 413 falls through to the refusal below.
            // Five operations split into two and three.
            if (response.status == 413 && current.size() > 1)
            {
                // Too large for the indexer: the halves go on their own.
                const std::size_t middle = current.size() / 2;
                sendBulk(current, 0, middle, rejected);
                sendBulk(current, middle, current.size(), rejected);
                return;
            }
            if (busy(response.status))
            {
                failure = statusText(response.status, describeErrorBody(response.body));
            }
            else if (response.status < 200 || response.status >= 300)
            {
                throw IndexerConnectorException("Bulk request of " + std::to_string(current.size())
                                                    + " operations refused with "
                                                    + statusText(response.status, describeErrorBody(response.body)),
                                                IndexerConnectorException::DocumentsRejected, response.status);
            }
            else
            {
                readBulkItems(response.body, current, retry, failure, rejected);
                if (retry.empty())
                {
                    return;
                }
                // What was indexed or rejected drops out here and is not sent again. After a busy
                // status for the whole request `current` stays as it was.
                current = std::move(retry);
            }
        }
        catch (const AnswerLost& e)
        {
            // Sending again is safe: every operation is an index or delete under its id.
            failure = e.what();
        }
        catch (const IndexerConnectorException& e)
        {
            if (e.kind() != IndexerConnectorException::RetryBudgetExhausted || e.httpStatus() != 0)
            {
                throw;
            }
            failure = e.what();
        }
        if (!budget.waitBeforeRetry())
        {
            giveUp("Bulk request of " + std::to_string(current.size()) + " operations", budget.retries(), failure);
        }
        const auto bound = settings.maxRetryAttempts == 0 ? std::string()
                                                          : " of " + std::to_string(settings.maxRetryAttempts);
        SB_LOG(log, LogLevel::Debug, "Bulk request of %zu operations failed (%s); retry %llu%s", current.size(),
               failure.c_str(), static_cast<unsigned long long>(budget.retries()), bound.c_str());
    }
}

// Sorts the results of one bulk answer: done, busy (moved to `retry`) or refused (position added
// to `rejected`). The indexer lists results in request order, so result i belongs to
// operations[i], whatever its staged position. `retryReason` ends up holding the last busy item's
// reason.
void readBulkItems(const std::string& body, std::vector<SyncOperation>& operations, std::vector<SyncOperation>& retry,
                   std::string& retryReason, BulkRejections& rejected)
{
    if (allIndexed(body))
    {
        return;
    }
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object())
    {
        // The request may have been applied, and which items failed cannot be told. The
        // DocumentsRejected kind makes sendBulk pass this on instead of retrying.
        throw IndexerConnectorException("Bulk response could not be read; the outcome of "
                                            + std::to_string(operations.size()) + " operations is unknown",
                                        IndexerConnectorException::DocumentsRejected, 200);
    }
    // Only an explicit false ends the reading here; a missing or non-boolean "errors" still has
    // its items checked.
    if (const auto errors = parsed.find("errors"); errors != parsed.end() && errors->is_boolean() && !errors->get<bool>())
    {
        return;
    }
    const auto items = parsed.find("items");
    // A named const array, so that both choices below have the same type and `list` refers to one
    // of them without a copy.
    const nlohmann::json empty = nlohmann::json::array();
    const auto& list = items != parsed.end() && items->is_array() ? *items : empty;
    for (std::size_t position = 0; position < operations.size(); ++position)
    {
        long status = 0;
        std::string reason = "no result for the operation";
        if (position < list.size() && list[position].is_object() && !list[position].empty())
        {
            // Each item has the form {"index": {...}} or {"delete": {...}}; the first value is
            // taken without looking at the action name.
            const auto& result = list[position].begin().value();
            if (const auto it = result.find("status"); it != result.end() && it->is_number_integer())
            {
                status = it->get<long>();
            }
            if (const auto it = result.find("error"); it != result.end())
            {
                reason = describeErrorBody(nlohmann::json {{"error", *it}}.dump(-1, ' ', false,
                                                                                  nlohmann::json::error_handler_t::replace));
            }
        }
        const auto& operation = operations[position];
        // Done means the wanted state holds, even on an error status: a versioned write met by 409
        // has been overtaken, and a delete met by 404 finds the document already gone. A 409
        // without a version counts as a rejection.
        const bool done = (status >= 200 && status < 300)
                          // The indexer holds this version or a newer one.
                          || (status == 409 && !operation.version.empty())
                          || (status == 404 && operation.action == BulkAction::Delete);
        if (done)
        {
            continue;
        }
        if (busy(status))
        {
            retry.push_back(std::move(operations[position]));
            retryReason = statusText(status, reason);
            continue;
        }
        // The first rejection supplies the reason for the whole flush, since `rejected` is shared
        // by its requests.
        if (rejected.positions.empty())
        {
            rejected.reason = status == 0 ? reason : statusText(status, reason);
        }
        rejected.positions.push_back(operation.position);
    }
}

uint64_t versionConflicts(const std::string& body)
{
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    // Also runs on error answers whose body may not be JSON; these count as no conflicts, leaving
    // the decision to the status.
    if (!parsed.is_object())
    {
        return 0;
    }
    const auto it = parsed.find("version_conflicts");
    return it != parsed.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// Posts the same request until it finishes without version conflicts. The query is evaluated
// afresh on each send, so a repeat picks up the documents that conflicted and still match.
void SyncCore::byQuery(const std::string& operation, const std::string& target, const std::string& body)
{
    RetryBudget budget(settings);
    while (true)
    {
        std::string failure;
        bool conflict = false;
        try
        {
            const auto response = transport->send(Method::Post, target, body, "application/json", settings.requestTimeout);
            const auto conflicts = versionConflicts(response.body);
            // Conflicts show up in two ways: as status 409, or as a success whose
            // "version_conflicts" is above 0. The second must be tested before success is accepted
            // below, or skipped documents would go unnoticed.
            if (response.status == 409 || (response.status >= 200 && response.status < 300 && conflicts > 0))
            {
                conflict = true;
                failure = "version conflicts: " + describeErrorBody(response.body);
            }
            else if (busy(response.status))
            {
                failure = statusText(response.status, describeErrorBody(response.body));
            }
            else if (response.status == 404)
            {
                // No such index: nothing to delete or update there.
                return;
            }
            else if (response.status < 200 || response.status >= 300)
            {
                throw IndexerConnectorException(operation + " failed with "
                                                    + statusText(response.status, describeErrorBody(response.body)),
                                                IndexerConnectorException::Other, response.status);
            }
            else
            {
                return;
            }
        }
        catch (const IndexerConnectorException& e)
        {
            // The refusal thrown above also lands here and passes on, its kind being Other. What
            // is retried is a RetryBudgetExhausted failure with status 0, one that carries no HTTP
            // answer.
            if (e.kind() != IndexerConnectorException::RetryBudgetExhausted || e.httpStatus() != 0)
            {
                throw;
            }
            failure = e.what();
        }
        if (!budget.waitBeforeRetry())
        {
            // `conflict` is reset each round, so the last try decides the error: conflicts
            // followed by a final 503 end in giveUp, not in VersionConflict.
            if (conflict)
            {
                throw IndexerConnectorException(operation + " still met version conflicts after "
                                                    + std::to_string(budget.retries()) + " retries (" + failure + ")",
                                                IndexerConnectorException::VersionConflict, 409);
            }
            giveUp(operation, budget.retries(), failure);
        }
        if (conflict)
        {
            // Counted once the budget has granted the retry, so the final conflict that ends in an
            // exception is not included.
            ++stats.conflictRetries;
        }
    }
}
} // namespace search_bridge
