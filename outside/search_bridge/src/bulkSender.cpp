// BulkSender: a batch sent as its bulk body, the indexer's answer sorted item by item, retries kept.
#include "bulkSender.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "bulkVerdict.hpp"

namespace search_bridge
{
namespace
{
// Worth sending again: the indexer is busy, failing or refusing credentials that may be fixed.
bool retryable(long status)
{
    // Any other failure status, such as 400, is final and its documents are dropped.
    return status == 401 || status == 403 || status == 408 || status == 429 || status >= 500;
}
} // namespace

BulkSender::BulkSender(HttpTransport& transport, Counters& counters, const LibraryLog& log,
                       std::chrono::seconds timeout)
    : m_transport(transport)
    , m_counters(counters)
    , m_log(log)
    , m_timeout(timeout)
{
}

std::string BulkSender::send(std::vector<QueuedDocument>& batch)
{
    std::vector<QueuedDocument> retry;
    // Reset here and not in settle, which adds to it once for each part of a split batch.
    m_unanswered = 0;
    auto failure = sendRange(batch, 0, batch.size(), retry);
    batch = std::move(retry);
    return failure;
}

BulkSender::~BulkSender()
{
    {
        // The flag changes under the mutex so that the thread cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
    {
        m_thread.join();
    }
}

// The previous bulk must have been finished first: the thread reads m_batch without the lock while
// it sends.
void BulkSender::start(std::vector<QueuedDocument>& batch)
{
    if (!m_thread.joinable())
    {
        // Throws before the batch is taken when no thread can be made: the caller keeps it.
        m_thread = std::thread([this] { sendStarted(); });
    }
    {
        std::lock_guard lock(m_mutex);
        // The buffers trade places: the caller's next batch fills the one the last bulk emptied.
        m_batch.swap(batch);
        // Cleared before the thread is woken, or finish could take the previous bulk's answer for
        // this one.
        m_answered.store(false, std::memory_order_relaxed);
        m_work = true;
    }
    m_started = true;
    m_changed.notify_all();
}

void BulkSender::sendStarted()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_work || m_closing; });
        // Work is looked at before closing, so a bulk started just before destruction is still
        // sent.
        if (!m_work)
        {
            return;
        }
        m_work = false;
        // The request runs unlocked. Until m_answered is set, m_batch, m_retry and m_unanswered
        // belong to this thread.
        lock.unlock();
        m_unanswered = 0;
        m_retry.clear();
        std::string failure;
        std::exception_ptr error;
        try
        {
            failure = sendRange(m_batch, 0, m_batch.size(), m_retry);
        }
        catch (...)
        {
            // An exception leaving the thread's function would end the process, so it is kept for
            // finish to rethrow on the caller's thread.
            error = std::current_exception();
        }
        m_batch.clear();
        lock.lock();
        m_failure = std::move(failure);
        m_error = error;
        // Set after the results are stored; the release pairs with the acquire in answered().
        m_answered.store(true, std::memory_order_release);
        m_changed.notify_all();
    }
}

std::string BulkSender::finish(std::vector<QueuedDocument>& batch)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_answered.load(std::memory_order_relaxed); });
    // Cleared before a possible rethrow, so the sender can take another bulk even after an error.
    m_started = false;
    if (m_error)
    {
        std::rethrow_exception(std::exchange(m_error, nullptr));
    }
    batch = std::move(m_retry);
    // A moved-from vector has no promised content; this leaves it empty.
    m_retry.clear();
    return std::move(m_failure);
}

void BulkSender::drop(std::size_t count, long status, const std::string& reason)
{
    m_counters.dropped.fetch_add(count, std::memory_order_relaxed);
    SB_LOG(m_log, LogLevel::Warning, "Indexer rejected %zu documents (HTTP status %ld: %s); they are dropped", count,
           status, reason.c_str());
}

std::string BulkSender::sendRange(std::vector<QueuedDocument>& batch, std::size_t begin, std::size_t end,
                                  std::vector<QueuedDocument>& retry)
{
    return settle(
        [&]
        {
            // Built inside the request so that an exception from building is also caught by
            // settle, which then keeps the documents. Split parts reuse m_body one after the
            // other, once the larger request is over.
            m_body.build(batch, begin, end);
            return m_transport.send(Method::Post, "/_bulk", m_body.pieces(), "application/x-ndjson", m_timeout);
        },
        batch, begin, end, retry);
}

std::string BulkSender::settle(const std::function<HttpResponse()>& request, std::vector<QueuedDocument>& batch,
                               std::size_t begin, std::size_t end, std::vector<QueuedDocument>& retry)
{
    const auto keepAll = [&]
    {
        // A whole batch that failed as one request is kept as it is, not moved document by document.
        if (begin == 0 && end == batch.size() && retry.empty())
        {
            // This leaves the batch empty, which is fine because both send and sendStarted discard
            // what it holds afterwards.
            retry.swap(batch);
            return;
        }
        for (std::size_t i = begin; i < end; ++i)
        {
            retry.push_back(std::move(batch[i]));
        }
    };
    HttpResponse response;
    try
    {
        response = request();
    }
    catch (const AnswerLost& e)
    {
        // The indexer may have stored these documents, so they are counted apart from requests
        // known to have failed.
        m_unanswered += end - begin;
        keepAll();
        return e.what();
    }
    catch (const std::exception& e)
    {
        keepAll();
        return e.what();
    }

    // Five documents split into two and three, the first part sent first to keep their order. A
    // single document that is still too large falls through to the status check below and is
    // dropped.
    if (response.status == 413 && end - begin > 1)
    {
        // Too large for the indexer: send the halves on their own.
        const std::size_t middle = begin + (end - begin) / 2;
        auto first = sendRange(batch, begin, middle, retry);
        auto second = sendRange(batch, middle, end, retry);
        // Only one reason is returned, but the documents to retry from both halves are already in
        // retry.
        return first.empty() ? second : first;
    }
    if (response.status < 200 || response.status >= 300)
    {
        const auto reason = describeErrorBody(response.body);
        if (retryable(response.status))
        {
            keepAll();
            return "HTTP status " + std::to_string(response.status) + ": " + reason;
        }
        drop(end - begin, response.status, reason);
        // An empty reason means that nothing of this range is left to retry, not that everything
        // was indexed.
        return {};
    }
    auto failure = readItems(response.body, batch, begin, end, retry);
    return failure;
}

std::string BulkSender::readItems(const std::string& body, std::vector<QueuedDocument>& batch, std::size_t begin,
                                  std::size_t end, std::vector<QueuedDocument>& retry)
{
    if (allIndexed(body))
    {
        return {};
    }
    // Parsing without exceptions gives a discarded value for malformed text, which the object
    // check then catches.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object())
    {
        for (std::size_t i = begin; i < end; ++i)
        {
            retry.push_back(std::move(batch[i]));
        }
        return "unreadable bulk response";
    }
    // allIndexed gives up when "items" comes before "errors", so a clear verdict can still turn up
    // here.
    if (const auto errors = parsed.find("errors"); errors != parsed.end() && errors->is_boolean() && !errors->get<bool>())
    {
        return {};
    }

    const auto items = parsed.find("items");
    const nlohmann::json empty = nlohmann::json::array();
    // Without a usable list every document keeps status 0 and is retried.
    const auto& list = items != parsed.end() && items->is_array() ? *items : empty;
    std::string retryReason;
    std::size_t rejected = 0;
    long rejectedStatus = 0;
    std::string rejectedReason;
    for (std::size_t i = begin; i < end; ++i)
    {
        // Results are matched by position within the range: for a range starting at 2, document 3
        // takes item 1.
        const std::size_t position = i - begin;
        long status = 0;
        std::string reason = "no result for the document";
        if (position < list.size() && list[position].is_object() && !list[position].empty())
        {
            // An item is an object whose first member, named after the action, holds the result.
            const auto& result = list[position].begin().value();
            if (const auto it = result.find("status"); it != result.end() && it->is_number_integer())
            {
                status = it->get<long>();
            }
            if (const auto it = result.find("error"); it != result.end())
            {
                // Wrapped under "error" so that it has the shape of a whole failed answer, which
                // describeErrorBody also reads.
                reason = describeErrorBody(nlohmann::json {{"error", *it}}.dump());
            }
        }
        // A document to delete that is already gone is done.
        if ((status >= 200 && status < 300) || (status == 404 && batch[i].action() == BulkAction::Delete))
        {
            continue;
        }
        // The id already exists, so the document counts as deduplicated. A creation without an id
        // or an index action with this status goes on to be rejected.
        if (status == 409 && batch[i].action() == BulkAction::Create)
        {
            m_counters.deduplicated.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (status == 0 || retryable(status))
        {
            retry.push_back(std::move(batch[i]));
            // The last retried document's reason is the one returned.
            retryReason = "HTTP status " + std::to_string(status) + ": " + reason;
            continue;
        }
        // The first refusal's status and reason stand for all: refusals with 400, 400 and 404 are
        // logged as three documents with status 400.
        if (rejected++ == 0)
        {
            rejectedStatus = status;
            rejectedReason = reason;
        }
    }
    if (rejected > 0)
    {
        drop(rejected, rejectedStatus, rejectedReason);
    }
    return retryReason;
}
} // namespace search_bridge
