// ConnectorCore: batches gathered from the queue and sent by the bulk thread.
#include "connectorCore.hpp"

#include <algorithm>

namespace search_bridge
{
namespace
{
constexpr std::chrono::milliseconds kFirstRetryDelay {250};
} // namespace

ConnectorCore::ConnectorCore(Settings parsed, Logger logger)
    : ConnectorCore(parsed, logger, std::make_shared<HttpTransport>(parsed, LibraryLog(logger)))
{
}

ConnectorCore::ConnectorCore(Settings parsed, Logger logger, std::shared_ptr<HttpTransport> shared)
    : settings(std::move(parsed))
    , log(std::move(logger))
    , transport(std::move(shared))
    , queue(settings.maxQueueBytes)
    , m_sender(*transport, counters, log, settings.requestTimeout)
{
    m_worker = std::thread([this] { run(); });
}

ConnectorCore::~ConnectorCore()
{
    queue.close();
    m_worker.join();
}

void ConnectorCore::gather(std::vector<QueuedDocument>& batch, uint64_t& batchBytes)
{
    bool full = queue.take(batch, batchBytes, settings.bulkMaxBytes);
    const auto deadline = DocumentQueue::Clock::now() + settings.flushInterval;
    while (!full && DocumentQueue::Clock::now() < deadline && !queue.isClosed())
    {
        // Before waiting for a fuller batch, the bulk on its way is seen through.
        if (m_sender.started())
        {
            finish(batch, batchBytes);
            continue;
        }
        if (!queue.waitForMore(deadline, settings.bulkMaxBytes - batchBytes))
        {
            break;
        }
        full = queue.take(batch, batchBytes, settings.bulkMaxBytes);
    }
}

void ConnectorCore::finish(std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    std::vector<QueuedDocument> rest;
    try
    {
        auto failure = m_sender.finish(rest);
        deliver(rest, std::move(failure), next, nextBytes);
    }
    catch (const std::exception& e)
    {
        abandon(rest, e);
    }
}

void ConnectorCore::abandon(std::vector<QueuedDocument>& documents, const std::exception& e)
{
    counters.dropped.fetch_add(documents.size(), std::memory_order_relaxed);
    SB_LOG(log, LogLevel::Error, "Bulk indexing of %zu documents abandoned: %s", documents.size(), e.what());
    documents.clear();
}

// Sends again until nothing is left worth trying; a failed try made while stopping ends it
// all, the next batch and the queue included.
void ConnectorCore::deliver(std::vector<QueuedDocument>& batch, std::string failure,
                            std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetryDelay);
    const auto maxDelay = std::max<std::chrono::milliseconds>(settings.maxRetryDelay, kFirstRetryDelay);
    bool stopping = m_startedStopping;
    while (!batch.empty())
    {
        if (stopping)
        {
            // A bulk whose answer was lost may be stored: not counted as dropped.
            const std::size_t unknown = m_sender.unanswered();
            const std::size_t lost = batch.size() - unknown + next.size() + queue.drain();
            queue.release(nextBytes);
            next.clear();
            nextBytes = 0;
            counters.dropped.fetch_add(lost, std::memory_order_relaxed);
            SB_LOG(log, LogLevel::Warning,
                   "Indexer connector stopping: %zu queued documents dropped, %zu sent without an answer (outcome "
                   "unknown) (%s)",
                   lost, unknown, failure.c_str());
            batch.clear();
            return;
        }
        counters.requeued.fetch_add(batch.size(), std::memory_order_relaxed);
        SB_LOG(log, LogLevel::Warning, "Bulk indexing failed (%s); %zu documents retried in %lld ms", failure.c_str(),
               batch.size(), static_cast<long long>(delay.count()));
        queue.waitClosed(delay);
        delay = std::min(delay * 2, maxDelay);
        stopping = queue.isClosed();
        failure = m_sender.send(batch);
    }
}

// One bulk on its way while the next is gathered and built; each is seen through, retries
// included, before the next one starts, so bulks reach the indexer in order.
void ConnectorCore::run()
{
    std::vector<QueuedDocument> batch;
    uint64_t batchBytes = 0;
    for (;;)
    {
        if (m_sender.started() && !queue.hasDocuments())
        {
            finish(batch, batchBytes);
        }
        if (!queue.waitForDocuments())
        {
            break;
        }
        gather(batch, batchBytes);
        try
        {
            m_sender.build(batch);
            if (m_sender.started())
            {
                finish(batch, batchBytes);
            }
            queue.release(batchBytes);
            batchBytes = 0;
            if (!batch.empty())
            {
                m_startedStopping = queue.isClosed();
                m_sender.start(batch);
            }
        }
        catch (const std::exception& e)
        {
            queue.release(batchBytes);
            batchBytes = 0;
            abandon(batch, e);
        }
    }
    if (m_sender.started())
    {
        finish(batch, batchBytes);
    }
}
} // namespace search_bridge
