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

    // The same in the background, so that other bulks are gathered and sent meanwhile: start
    // takes the batch's documents and, on a thread of its own, builds their body, sends it and
    // sorts out the answer (freeing what is done there, not on the caller's thread); finish
    // waits for that and leaves in the batch what send would.
    void start(std::vector<QueuedDocument>& batch);
    std::string finish(std::vector<QueuedDocument>& batch);
    bool started() const { return m_answer.valid(); }
    // Whether the started bulk is done, so that finish does not wait.
    bool answered() const
    {
        return started() && m_answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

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
    // The started batch, what of it is left to retry, and why, to come.
    std::vector<QueuedDocument> m_started;
    std::vector<QueuedDocument> m_retry;
    std::future<std::string> m_answer;
};
} // namespace search_bridge
