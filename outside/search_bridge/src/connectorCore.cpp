// ConnectorCore: batches gathered from the queue and sent by the bulk thread.
#include "connectorCore.hpp"

#include <algorithm>
#include <utility>

namespace search_bridge
{
namespace
{
constexpr std::chrono::milliseconds kFirstRetryDelay {250};
// Bulks on their way at once: one, built and sent by one thread over one connection, falls
// behind what workers on every core make, and so do eight of an eighth of the limit each.
constexpr std::size_t kBulksInFlight = 16;
// Bulks limited to less go one at a time: their order is kept and a trickle costs one connection.
constexpr uint64_t kParallelBulkBytes = 1024 * 1024;
// Under a larger limit each bulk carries this share of it, but no less than the size above: the
// bulks on their way together hold two limits' documents, not one limit's a lane, and while the
// indexer refuses or is away it holds back an eighth.
constexpr uint64_t kBulkShare = 8;
// How often the answers of bulks on their way are looked for while documents are awaited.
constexpr std::chrono::milliseconds kAnswerPoll {5};

// Whether the order of the bulk's documents against others does not matter: a creation under an
// id is refused once the id exists, whichever comes first.
bool orderFree(const std::vector<QueuedDocument>& batch)
{
    return std::all_of(batch.begin(),
                       batch.end(),
                       [](const QueuedDocument& document)
                       {
                           return document.action() == BulkAction::Create
                                  || document.action() == BulkAction::CreateWithoutId;
                       });
}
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
{
    for (std::size_t i = 0; i < kBulksInFlight; ++i)
    {
        m_lanes.push_back(std::make_unique<Lane>(*transport, counters, log, settings.requestTimeout));
    }
    m_worker = std::thread([this] { run(); });
}

ConnectorCore::~ConnectorCore()
{
    queue.close();
    m_worker.join();
}

uint64_t ConnectorCore::bulkBytes() const
{
    if (settings.bulkMaxBytes < kParallelBulkBytes)
    {
        return settings.bulkMaxBytes;
    }
    return std::max(settings.bulkMaxBytes / kBulkShare, kParallelBulkBytes);
}

bool ConnectorCore::gather(std::vector<QueuedDocument>& batch, uint64_t& batchBytes)
{
    const uint64_t limit = bulkBytes();
    bool full = queue.take(batch, batchBytes, limit);
    const auto deadline = DocumentQueue::Clock::now() + settings.flushInterval;
    while (!full && DocumentQueue::Clock::now() < deadline && !queue.isClosed())
    {
        // While a fuller batch is waited for, answers that came are sorted out (a failed bulk is
        // sent again); the bulks still on their way are not waited for.
        finishAnswered(batch, batchBytes);
        const bool inFlight = anyStarted();
        const auto until = inFlight ? std::min(deadline, DocumentQueue::Clock::now() + kAnswerPoll) : deadline;
        if (!queue.waitForMore(until, limit - batchBytes) && !inFlight)
        {
            break;
        }
        full = queue.take(batch, batchBytes, limit);
    }
    return full;
}

bool ConnectorCore::anyStarted() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& lane) { return lane->sender.started(); });
}

// A full bulk of creations goes out beside those on their way, on a lane that is done or else
// the one with the oldest bulk, while the indexer takes what it is sent; any other bulk waits
// for them all.
ConnectorCore::Lane& ConnectorCore::laneFor(const std::vector<QueuedDocument>& batch, bool full,
                                            std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    const bool ordered = !orderFree(batch);
    if (!full || settings.bulkMaxBytes < kParallelBulkBytes || ordered || m_orderedInFlight || !m_indexerTakes)
    {
        finishAll(next, nextBytes);
    }
    std::size_t chosen = m_nextLane;
    for (std::size_t i = 0; i < m_lanes.size(); ++i)
    {
        const std::size_t at = (m_nextLane + i) % m_lanes.size();
        if (!m_lanes[at]->sender.started() || m_lanes[at]->sender.answered())
        {
            chosen = at;
            break;
        }
    }
    Lane& lane = *m_lanes[chosen];
    if (lane.sender.started())
    {
        finish(lane, next, nextBytes);
    }
    m_nextLane = (chosen + 1) % m_lanes.size();
    m_orderedInFlight = ordered;
    return lane;
}

void ConnectorCore::finishAll(std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    // From the oldest, the lane the next bulk would take.
    for (std::size_t i = 0; i < m_lanes.size(); ++i)
    {
        Lane& lane = *m_lanes[(m_nextLane + i) % m_lanes.size()];
        if (lane.sender.started())
        {
            finish(lane, next, nextBytes);
        }
    }
    m_orderedInFlight = false;
}

void ConnectorCore::finishAnswered(std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    for (const auto& lane : m_lanes)
    {
        if (lane->sender.answered())
        {
            finish(*lane, next, nextBytes);
        }
    }
}

void ConnectorCore::finish(Lane& lane, std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    std::vector<QueuedDocument> rest;
    try
    {
        auto failure = lane.sender.finish(rest);
        m_indexerTakes = rest.empty();
        if (m_indexerTakes)
        {
            queue.room()->noteIndexerTook();
        }
        deliver(lane, rest, std::move(failure), next, nextBytes);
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
void ConnectorCore::deliver(Lane& lane, std::vector<QueuedDocument>& batch, std::string failure,
                            std::vector<QueuedDocument>& next, uint64_t& nextBytes)
{
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetryDelay);
    const auto maxDelay = std::max<std::chrono::milliseconds>(settings.maxRetryDelay, kFirstRetryDelay);
    bool stopping = lane.startedStopping;
    while (!batch.empty())
    {
        if (stopping)
        {
            // A bulk whose answer was lost may be stored: not counted as dropped.
            const std::size_t unknown = lane.sender.unanswered();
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
        failure = lane.sender.send(batch);
    }
}

// Bulks on their way while the next is gathered; a bulk is retried until it is done before
// the next one starts, and bulks whose order matters reach the indexer in order.
void ConnectorCore::run()
{
    std::vector<QueuedDocument> batch;
    uint64_t batchBytes = 0;
    for (;;)
    {
        if (anyStarted())
        {
            finishAnswered(batch, batchBytes);
            if (anyStarted() && !queue.hasDocuments() && !queue.isClosed())
            {
                queue.waitForMore(DocumentQueue::Clock::now() + kAnswerPoll, 1);
                continue;
            }
        }
        if (!queue.waitForDocuments())
        {
            break;
        }
        const bool full = gather(batch, batchBytes);
        try
        {
            Lane& lane = laneFor(batch, full, batch, batchBytes);
            // Its room is given back once it is on its way.
            queue.release(std::exchange(batchBytes, 0));
            if (!batch.empty())
            {
                lane.startedStopping = queue.isClosed();
                lane.sender.start(batch);
            }
        }
        catch (const std::exception& e)
        {
            queue.release(batchBytes);
            batchBytes = 0;
            abandon(batch, e);
        }
    }
    finishAll(batch, batchBytes);
}
} // namespace search_bridge
