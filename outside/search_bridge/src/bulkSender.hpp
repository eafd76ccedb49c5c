// BulkSender, one batch of queued documents sent as a bulk of "create" actions.
#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "bulkBody.hpp"
#include "counters.hpp"
#include "documentQueue.hpp"
#include "httpTransport.hpp"
#include "libraryLog.hpp"

namespace search_bridge
{
// Sends one batch as a bulk request of "create" actions and sorts out the answer.
class BulkSender
{
public:
    BulkSender(HttpTransport& transport, Counters& counters, const LibraryLog& log, std::chrono::seconds timeout);

    // Leaves in the batch the documents worth another try (whole-request failures, 429 and
    // 5xx items) and returns why they failed; the others are done, deduplicated or dropped.
    std::string send(std::vector<QueuedDocument>& batch);
    // Of the documents the last send left in the batch, those whose request may have reached
    // the indexer before its answer was lost.
    std::size_t unanswered() const { return m_unanswered; }

    // The same in steps, so that the next batch is built while one is on its way: build makes
    // the batch's body; start takes the batch's documents and sends that body on a thread of
    // its own; finish waits for the answer and leaves in the batch what send would.
    void build(const std::vector<QueuedDocument>& batch);
    void start(std::vector<QueuedDocument>& batch);
    std::string finish(std::vector<QueuedDocument>& batch);
    bool started() const { return m_answer.valid(); }

private:
    std::string sendRange(std::vector<QueuedDocument>& batch, std::size_t begin, std::size_t end,
                          std::vector<QueuedDocument>& retry);
    // Sorts out what the request gave, its failure included.
    std::string settle(const std::function<HttpResponse()>& request, std::vector<QueuedDocument>& batch,
                       std::size_t begin, std::size_t end, std::vector<QueuedDocument>& retry);
    std::string readItems(const std::string& body, std::vector<QueuedDocument>& batch, std::size_t begin,
                          std::size_t end, std::vector<QueuedDocument>& retry);
    void drop(std::size_t count, long status, const std::string& reason);

    HttpTransport& m_transport;
    Counters& m_counters;
    const LibraryLog& m_log;
    const std::chrono::seconds m_timeout;
    std::size_t m_unanswered {0};
    // Kept from one bulk to the next: its action lines are not allocated and faulted in each time.
    BulkBody m_body;
    // The body built for the next start; the started batch, its body and the answer to come.
    BulkBody m_builtBody;
    std::vector<QueuedDocument> m_started;
    BulkBody m_startedBody;
    std::future<HttpResponse> m_answer;
};
} // namespace search_bridge
