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
    while (!full && DocumentQueue::Clock::now() < deadline && !queue.isClosed()
           && queue.waitForMore(deadline, settings.bulkMaxBytes - batchBytes))
    {
        full = queue.take(batch, batchBytes, settings.bulkMaxBytes);
    }
}

// Sends until nothing is left worth trying; while stopping, a failed try ends it all.
void ConnectorCore::deliver(std::vector<QueuedDocument>& batch)
{
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetryDelay);
    const auto maxDelay = std::max<std::chrono::milliseconds>(settings.maxRetryDelay, kFirstRetryDelay);
    while (!batch.empty())
    {
        const bool stopping = queue.isClosed();
        const auto failure = m_sender.send(batch);
        if (batch.empty())
        {
            return;
        }
        if (stopping)
        {
            // A bulk whose answer was lost may be stored: not counted as dropped.
            const std::size_t unknown = m_sender.unanswered();
            const std::size_t lost = batch.size() - unknown + queue.drain();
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
    }
}

void ConnectorCore::run()
{
    std::vector<QueuedDocument> batch;
    while (queue.waitForDocuments())
    {
        uint64_t batchBytes = 0;
        gather(batch, batchBytes);
        queue.release(batchBytes);
        try
        {
            deliver(batch);
        }
        catch (const std::exception& e)
        {
            counters.dropped.fetch_add(batch.size(), std::memory_order_relaxed);
            SB_LOG(log, LogLevel::Error, "Bulk indexing of %zu documents abandoned: %s", batch.size(), e.what());
            batch.clear();
        }
    }
}
} // namespace search_bridge
