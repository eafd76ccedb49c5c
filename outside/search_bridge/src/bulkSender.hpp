// BulkSender, one batch of queued documents sent as a bulk of "create" actions.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
    // Waits for a started bulk's answer.
    ~BulkSender();

    BulkSender(const BulkSender&) = delete;
    BulkSender& operator=(const BulkSender&) = delete;

    // Leaves in the batch the documents worth another try (whole-request failures, 429 and
    // 5xx items) and returns why they failed; the others are done, deduplicated or dropped.
    std::string send(std::vector<QueuedDocument>& batch);
    // Of the documents the last send left in the batch, those whose request may have reached
    // the indexer before its answer was lost.
    std::size_t unanswered() const { return m_unanswered; }

    // The same in the background, so that other bulks are gathered and sent meanwhile: start
    // takes the batch's documents and, on the sender's own thread, builds their body, sends it
    // and sorts out the answer (freeing what is done there, not on the caller's thread); finish
    // waits for that and leaves in the batch what send would. One caller thread makes these calls.
    void start(std::vector<QueuedDocument>& batch);
    std::string finish(std::vector<QueuedDocument>& batch);
    bool started() const { return m_started; }
    // Whether the started bulk is done, so that finish does not wait.
    bool answered() const { return m_started && m_answered.load(std::memory_order_acquire); }

private:
    std::string sendRange(std::vector<QueuedDocument>& batch, std::size_t begin, std::size_t end,
                          std::vector<QueuedDocument>& retry);
    // Sorts out what the request gave, its failure included.
    std::string settle(const std::function<HttpResponse()>& request, std::vector<QueuedDocument>& batch,
                       std::size_t begin, std::size_t end, std::vector<QueuedDocument>& retry);
    std::string readItems(const std::string& body, std::vector<QueuedDocument>& batch, std::size_t begin,
                          std::size_t end, std::vector<QueuedDocument>& retry);
    void drop(std::size_t count, long status, const std::string& reason);
    // The lane thread: sends each started batch.
    void sendStarted();

    HttpTransport& m_transport;
    Counters& m_counters;
    const LibraryLog& m_log;
    const std::chrono::seconds m_timeout;
    std::size_t m_unanswered {0};
    // Kept from one bulk to the next: its action lines are not allocated and faulted in each time.
    BulkBody m_body;

    // The started batch, what of it is left to retry, and why.
    std::vector<QueuedDocument> m_batch;
    std::vector<QueuedDocument> m_retry;
    std::string m_failure;
    std::exception_ptr m_error;
    bool m_started {false};
    std::atomic<bool> m_answered {false};
    // The thread lives as long as the sender, started with its first bulk: a thread made for each
    // bulk costs its creation and a fresh stack's faults, a thousand times a second at full rate.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_work {false};
    bool m_closing {false};
    std::thread m_thread;
};
} // namespace search_bridge
