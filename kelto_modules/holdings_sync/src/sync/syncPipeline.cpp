// SyncPipeline: shard workers, group commits, paused agents, deletions and failures.
#include <holdings_sync/syncPipeline.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include <metrics/manager.hpp>

#include "sync/answers.hpp"
#include "sync/logTag.hpp"
#include "sync/pipelineMetrics.hpp"

namespace invsync::sync
{

namespace
{
using Cause = indexer::ConnectorError::Cause;

// Runs sync sessions and agent deletions against the indexer on one worker thread and one
// connector per shard. enqueue picks the shard by agent id, so an agent's items stay on one
// thread. Bulk sessions are staged into a batch that is flushed when it is large enough, when
// nothing else can be taken or before an item that must run alone, and they are answered only
// after that flush. With a registry, popDispatchable takes a hold on the agent and respond gives
// it back, so a popped item must be answered exactly once. Where both are needed, the shard mutex
// is taken before the registry mutex.
struct Failure
{
    Cause cause;
    std::string message;
    std::vector<std::size_t> rejectedOperations {}; // none named: the failure is the whole step's
};

// Runs one step against the indexer; every exception becomes a failure, so no
// odd throw can leave a worker.
template<typename Step>
std::optional<Failure> attempt(Step&& step)
{
    try
    {
        step();
        return std::nullopt;
    }
    catch (const indexer::ConnectorError& e)
    {
        return Failure {e.cause(), e.what(), e.rejectedOperations()};
    }
    catch (const std::exception& e)
    {
        return Failure {Cause::Other, e.what()};
    }
    catch (...)
    {
        return Failure {Cause::Other, "an exception of an unknown type"};
    }
}

bool available(const indexer::IIndexerConnectorSync& connector)
{
    // A check that throws counts as unavailable, so it leads to a 503 instead of ending the
    // worker.
    try
    {
        return connector.isAvailable();
    }
    catch (...)
    {
        return false;
    }
}

uint64_t payloadBytes(const SyncPipeline::Item& item)
{
    // An item without a request weighs nothing. enqueue adds this value and workerLoop subtracts
    // it, so the body must not change size while queued.
    return item.request ? item.request->body.size() : 0;
}

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Moves out of the batch the sessions whose staged operations hold a refused position; false,
// with the batch untouched, when the positions do not fit it.
bool takeRefused(std::vector<SyncPipeline::Item>& batch,
                 const std::vector<std::size_t>& rejected,
                 std::vector<SyncPipeline::Item>& refused)
{
    uint64_t total = 0;
    for (const auto& item : batch)
    {
        total += item.stagedOperations;
    }
    // The positions must be in ascending order, since only the last one is compared with the
    // total. An empty list or a position outside the batch gives no way to tell the sessions
    // apart.
    if (rejected.empty() || rejected.back() >= total)
    {
        return false;
    }
    std::vector<SyncPipeline::Item> kept;
    auto next = rejected.begin();
    uint64_t begin = 0;
    for (auto& item : batch)
    {
        const auto end = begin + item.stagedOperations;
        // Sessions cover consecutive ranges of positions. With 3, 2 and 4 operations the ranges
        // are 0-2, 3-4 and 5-8; refused positions 3 and 8 keep the first session and refuse the
        // other two. A single refused position is enough to refuse its whole session.
        while (next != rejected.end() && *next < begin)
        {
            ++next;
        }
        (next != rejected.end() && *next < end ? refused : kept).push_back(std::move(item));
        begin = end;
    }
    batch = std::move(kept);
    return true;
}

std::shared_ptr<kelto::metrics::IManager> ownManagerWhenNone(std::shared_ptr<kelto::metrics::IManager> manager)
{
    return manager ? std::move(manager) : std::make_shared<kelto::metrics::Manager>();
}
} // namespace

SyncPipeline::SyncPipeline(SyncPipelineConfig config,
                           std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> connectors,
                           std::string clusterName,
                           std::shared_ptr<vd::AgentInFlightRegistry> registry,
                           std::shared_ptr<kelto::metrics::IManager> manager)
    : m_config(config)
    , m_manager(ownManagerWhenNone(std::move(manager)))
    , m_processor(clusterName, m_manager, config.sessionQueryBatchSize)
    , m_registry(std::move(registry))
    , m_connectors(std::move(connectors))
{
    if (m_connectors.empty())
    {
        throw std::invalid_argument("the sync pipeline needs at least one indexer connector");
    }
    // Metrics, shards and connectors must all be in place before startWorkers, because the threads
    // use them at once.
    m_metrics = std::make_unique<PipelineMetrics>(*m_manager);
    for (size_t i = 0; i < m_connectors.size(); ++i)
    {
        auto shard = std::make_unique<Shard>();
        shard->depth = m_manager->getOrCreateGaugeInt(
            metrics::shardName(i, "depth"), "Items queued on this shard", "items");
        shard->bytes = m_manager->getOrCreateGaugeInt(
            metrics::shardName(i, "bytes"), "Payload bytes queued on this shard", "bytes");
        m_shards.push_back(std::move(shard));
    }
    startWorkers();
    Log::debug(logTag(), "Sync pipeline running with %zu worker(s).", KELTO_LOG_SITE, m_workers.size());
}

SyncPipeline::~SyncPipeline()
{
    stop();
}

void SyncPipeline::startWorkers()
{
    try
    {
        for (size_t i = 0; i < m_shards.size(); ++i)
        {
            // The index selects both the shard and the connector, so a connector is used by a
            // single worker.
            m_workers.emplace_back(&SyncPipeline::workerLoop, this, i);
        }
        if (m_registry)
        {
            m_listenerGuard = std::make_shared<ListenerGuard>();
            // The listener captures this, and the registry is shared and may outlive the pipeline.
            // The guard, kept alive by the listener itself, lets stop disarm it.
            m_registry->addReleaseListener(
                [guard = m_listenerGuard, this]
                {
                    std::lock_guard lock(guard->mutex);
                    if (guard->armed)
                    {
                        wakeAllShards();
                    }
                });
        }
    }
    catch (...)
    {
        // When the constructor throws, the destructor does not run, and destroying a joinable
        // thread ends the process. The threads already started are therefore stopped and joined
        // here.
        m_stopping = true;
        wakeAllShards();
        for (auto& worker : m_workers)
        {
            worker.join();
        }
        throw;
    }
}

void SyncPipeline::wakeAllShards()
{
    for (auto& shard : m_shards)
    {
        // Taking the mutex closes a gap: a worker that has just looked at the queue or m_stopping
        // but is not yet waiting would miss a notification sent without it.
        std::lock_guard lock(shard->mutex);
        shard->wake.notify_all();
    }
}

bool SyncPipeline::enqueue(Item item)
{
    if (m_stopping)
    {
        return false;
    }
    const auto bytes = payloadBytes(item);
    // Adds first and checks afterwards, so that concurrent callers cannot all pass on the same old
    // total. With a limit of 100 and 80 queued, 20 more are accepted, while 30 are taken back and
    // counted as shed. A limit of 0 turns the check off.
    const auto previous = m_queuedBytes.fetch_add(bytes);
    if (m_config.maxQueueBytes != 0 && m_config.maxQueueBytes < previous + bytes)
    {
        m_queuedBytes.fetch_sub(bytes);
        m_metrics->shed->add(1);
        return false;
    }
    auto& shard = *m_shards[std::hash<std::string> {}(item.session.agentId) % m_shards.size()];
    {
        std::lock_guard lock(shard.mutex);
        // Asked again under the mutex: once stop has drained this queue, an item pushed later
        // would never be answered.
        if (m_stopping)
        {
            m_queuedBytes.fetch_sub(bytes);
            return false;
        }
        shard.queue.push_back(std::move(item));
        shard.depth->add(1);
        shard.bytes->add(static_cast<int64_t>(bytes));
    }
    shard.wake.notify_one();
    return true;
}

bool SyncPipeline::dispatchable(const Item& item)
{
    const auto& agent = item.session.agentId;
    // The caller must hold the registry mutex. An agent held by something other than this kind of
    // holder has to wait, while a shared-pipeline hold admits more of its items.
    if (m_registry->paused.contains(agent))
    {
        return false;
    }
    const auto holder = m_registry->holders.find(agent);
    return holder == m_registry->holders.end() ||
           holder->second.kind == vd::AgentInFlightRegistry::Holder::kSharedPipeline;
}

bool SyncPipeline::popDispatchable(Shard& shard, Item& out)
{
    // The caller must hold the shard mutex. Without a registry no agent can be paused, so the
    // front item will do.
    if (!m_registry)
    {
        if (shard.queue.empty())
        {
            return false;
        }
        out = std::move(shard.queue.front());
        shard.queue.pop_front();
        return true;
    }
    // One look at the registry for the whole queue: a resume between two items of one agent
    // would otherwise let the later overtake the earlier.
    std::lock_guard lock(m_registry->mutex);
    for (auto it = shard.queue.begin(); it != shard.queue.end(); ++it)
    {
        // A blocked item stays where it is and the search goes on, so a paused agent does not hold
        // up the others on its shard.
        if (!dispatchable(*it))
        {
            continue;
        }
        // The first item of an agent creates the hold and later ones raise its count, so the agent
        // stays held until the last of them is answered.
        auto [holder, inserted] = m_registry->holders.try_emplace(it->session.agentId);
        if (inserted)
        {
            holder->second.kind = vd::AgentInFlightRegistry::Holder::kSharedPipeline;
            holder->second.owner = std::this_thread::get_id();
        }
        ++holder->second.count;
        out = std::move(*it);
        shard.queue.erase(it);
        return true;
    }
    return false;
}

void SyncPipeline::workerLoop(size_t index)
{
    auto& shard = *m_shards[index];
    auto& connector = *m_connectors[index];
    std::vector<Item> batch;
    uint64_t batchBytes = 0;

    while (true)
    {
        Item item;
        bool taken = false;
        {
            std::unique_lock lock(shard.mutex);
            // Waits only with an empty batch. If sessions are already staged and nothing can be
            // taken, the worker goes on to flush them, so their agents do not wait for new
            // traffic.
            while (!(taken = popDispatchable(shard, item)) && batch.empty() && !m_stopping)
            {
                shard.wake.wait(lock);
            }
        }

        if (!taken)
        {
            if (batch.empty())
            {
                if (m_stopping)
                {
                    return;
                }
                continue;
            }
            closeIdleBatch(batch, batchBytes, connector);
            continue;
        }

        const auto bytes = payloadBytes(item);
        // The byte limit covers queued items only; from here on the item no longer counts, even
        // while it sits in the batch.
        m_queuedBytes.fetch_sub(bytes);
        shard.depth->sub(1);
        shard.bytes->sub(static_cast<int64_t>(bytes));

        // During a stop the worker keeps popping and answers 503 until nothing can be taken. Items
        // of paused agents remain queued for stop to answer.
        if (m_stopping || !available(connector))
        {
            respond(item, 503, answers::kServiceUnavailable);
            continue;
        }

        if (item.kind == Item::DeleteAgent)
        {
            answerAlone(item,
                        batch,
                        batchBytes,
                        connector,
                        "Deleting the state documents of agent %s failed: %s. The caller may retry.",
                        [&] { return m_processor.executeDeleteAgent(item.session.agentId, connector); });
            continue;
        }

        if (classify(item.session) == SessionClass::Immediate)
        {
            answerAlone(item,
                        batch,
                        batchBytes,
                        connector,
                        "A session from agent %s failed against the indexer: %s. The agent will retry.",
                        [&] { return m_processor.executeImmediate(item.session, connector); });
            drainConnectorStats(connector);
            continue;
        }

        stageIntoBatch(item, bytes, batch, batchBytes, connector);
    }
}

void SyncPipeline::closeIdleBatch(std::vector<Item>& batch,
                                  uint64_t& batchBytes,
                                  indexer::IIndexerConnectorSync& connector)
{
    if (!m_stopping)
    {
        flushAndRespond(batch, batchBytes, connector);
        return;
    }
    // When stopping, the staged sessions are answered 503 without a flush, so their agents have to
    // send them again.
    for (auto& pending : batch)
    {
        respond(pending, 503, answers::kServiceUnavailable);
    }
    batch.clear();
    batchBytes = 0;
}

void SyncPipeline::stageIntoBatch(Item& item,
                                  uint64_t bytes,
                                  std::vector<Item>& batch,
                                  uint64_t& batchBytes,
                                  indexer::IIndexerConnectorSync& connector)
{
    SessionResult result;
    if (auto failure = attempt([&] { result = m_processor.stageBulk(item.session, connector); }))
    {
        Log::warning(logTag(),
                     "Staging a session from agent %s failed: %s. The agent will retry.",
                     KELTO_LOG_SITE,
                     item.session.agentId.c_str(),
                     failure->message.c_str());
        // The failed session may have left some operations in the connector's bulk, so the
        // positions of the batch can no longer be relied on. All its sessions fail together with
        // this one.
        std::vector<Item> failed;
        failed.reserve(batch.size() + 1);
        failed.push_back(std::move(item));
        for (auto& pending : batch)
        {
            failed.push_back(std::move(pending));
        }
        batch.clear();
        batchBytes = 0;
        m_metrics->sessionsFailed->add(failed.size());
        respondConnectorFailure(failed, connector, Cause::Other);
        // Whatever the failed session left in the connector's bulk goes out now, answered or not.
        attempt([&] { connector.flush(); });
        return;
    }
    // A refused or no-op session put nothing into the connector, so it is answered now and the
    // batch stays as it was.
    if (!result.staged)
    {
        respond(item, result.status, result.body);
        return;
    }
    // takeRefused needs this count, in batch order, to find the session behind a refused position.
    item.stagedOperations = result.operations;
    batch.push_back(std::move(item));
    batchBytes += bytes;
    // Checked after adding, so a batch can exceed the limit by its last session. With a limit of
    // 100, sessions of 60 and 50 bytes flush together at 110.
    if (batchBytes >= m_config.maxBulkBytes)
    {
        flushAndRespond(batch, batchBytes, connector);
    }
}

void SyncPipeline::answerAlone(Item& item,
                               std::vector<Item>& batch,
                               uint64_t& batchBytes,
                               indexer::IIndexerConnectorSync& connector,
                               const char* failureLine,
                               const std::function<SessionResult()>& run)
{
    // Earlier sessions must reach the indexer first. Otherwise a deletion could be followed by the
    // flush of documents staged before it, and an immediate session would run against older state.
    flushAndRespond(batch, batchBytes, connector);
    SessionResult result;
    if (auto failure = attempt([&] { result = run(); }))
    {
        Log::warning(logTag(), failureLine, KELTO_LOG_SITE, item.session.agentId.c_str(), failure->message.c_str());
        std::vector<Item> failed;
        failed.push_back(std::move(item));
        respondConnectorFailure(failed, connector, failure->cause);
    }
    else
    {
        respond(item, result.status, result.body);
    }
}

void SyncPipeline::flushAndRespond(std::vector<Item>& batch,
                                   uint64_t& batchBytes,
                                   indexer::IIndexerConnectorSync& connector)
{
    if (batch.empty())
    {
        return;
    }
    const auto failure = attempt([&] { connector.flush(); });
    // When the indexer refused only some items, only the sessions that staged them fail.
    std::vector<Item> refused;
    // If takeRefused cannot place the positions, partly is false and the batch is still whole, so
    // all of its sessions fail.
    const bool partly = failure && failure->cause == Cause::DocumentsRejected &&
                        takeRefused(batch, failure->rejectedOperations, refused);
    if (failure)
    {
        // After a successful split, batch holds just the sessions that went through and refused
        // holds the others.
        auto& failed = partly ? refused : batch;
        Log::warning(logTag(),
                     "A bulk flush of %zu session(s) failed: %s. The agents will retry.",
                     KELTO_LOG_SITE,
                     failed.size(),
                     failure->message.c_str());
        switch (failure->cause)
        {
            case Cause::DocumentsRejected:
            case Cause::VersionConflict: m_metrics->failuresDocuments->add(1); break;
            case Cause::RetryBudgetExhausted: m_metrics->failuresExhausted->add(1); break;
            case Cause::Other:
            case Cause::ServerError: m_metrics->failuresOther->add(1); break;
            default: break;
        }
        m_metrics->sessionsFailed->add(failed.size());
        respondConnectorFailure(failed, connector, failure->cause);
    }
    // Reached after a partial refusal too: the remaining sessions are answered 200, but the flush
    // itself is counted only when nothing failed.
    if (!failure || partly)
    {
        if (!failure)
        {
            m_metrics->flushes->add(1);
        }
        // Counted before the answers, so a client that got its answer sees itself counted.
        m_metrics->bulkSessions->add(batch.size());
        for (auto& item : batch)
        {
            m_metrics->bulkBytes->add(payloadBytes(item));
            respond(item, 200, answers::kOk);
        }
    }
    drainConnectorStats(connector);
    batch.clear();
    batchBytes = 0;
}

void SyncPipeline::respondConnectorFailure(std::vector<Item>& items,
                                           indexer::IIndexerConnectorSync& connector,
                                           Cause cause)
{
    const auto answerAll = [&](int status, const char* body, const Headers& headers = {})
    {
        for (auto& item : items)
        {
            respond(item, status, body, headers);
        }
    };
    // Asked once for the whole list, and not at all for a server error.
    if (cause == Cause::ServerError || !available(connector))
    {
        answerAll(503, answers::kServiceUnavailable);
    }
    else if (cause == Cause::VersionConflict)
    {
        m_metrics->conflictExhausted->add(1);
        answerAll(503, answers::kIndexerContention, {{"Retry-After", std::to_string(m_config.retryAfterSeconds)}});
    }
    else
    {
        answerAll(500, answers::kInternalError);
    }
}

void SyncPipeline::drainConnectorStats(indexer::IIndexerConnectorSync& connector)
{
    indexer::BulkRequestStats stats;
    // These figures feed only the metrics, so a failure to fetch them is dropped.
    if (attempt([&] { stats = connector.takeBulkRequestStats(); }))
    {
        return;
    }
    m_metrics->indexerRequests->add(stats.requests);
    m_metrics->indexerBytes->add(stats.bytes);
    m_metrics->conflictRetries->add(stats.conflictRetries);
}

void SyncPipeline::respond(Item& item, int status, const std::string& body, const Headers& extraHeaders)
{
    if (item.responder)
    {
        m_metrics->requests.count(status);
        // Only sessions with an enqueue time are measured. That time must come from the steady
        // clock too; 2,500,000 ns of difference is recorded as 2500 microseconds.
        if (item.kind == Item::Session && item.enqueuedAt != 0)
        {
            const auto elapsedUs = static_cast<uint64_t>((steadyNowNs() - item.enqueuedAt) / 1000);
            (classify(item.session) == SessionClass::Immediate ? m_metrics->durationImmediate
                                                               : m_metrics->durationBulk)
                ->observe(elapsedUs);
        }
        auto response = kelto::uds_http::HttpResponse::json(status, body);
        response.headers.insert(response.headers.end(), extraHeaders.begin(), extraHeaders.end());
        // A responder that throws must not take the worker with it.
        attempt([&] { item.responder->send(std::move(response)); });
    }
    // The hold is given back even when there is no responder, or the agent would stay held. It
    // reads the session's agentId, so the item must not have been moved from.
    if (m_registry)
    {
        releaseAgent(item.session.agentId);
    }
}

void SyncPipeline::releaseAgent(const std::string& agentId)
{
    {
        std::lock_guard lock(m_registry->mutex);
        const auto holder = m_registry->holders.find(agentId);
        // Items that stop takes from the queue were never popped and hold nothing, so finding no
        // shared-pipeline holder is normal.
        if (holder == m_registry->holders.end() ||
            holder->second.kind != vd::AgentInFlightRegistry::Holder::kSharedPipeline)
        {
            return;
        }
        if (--holder->second.count == 0)
        {
            m_registry->holders.erase(holder);
        }
    }
    // Called after the registry mutex is released. wakeAllShards takes shard mutexes, and
    // popDispatchable takes the registry mutex while holding one, so a listener run under the
    // registry mutex could deadlock.
    m_registry->notifyWaiters();
}

void SyncPipeline::stop()
{
    {
        std::lock_guard lock(m_stopMutex);
        // Lets an explicit stop be followed by the one in the destructor.
        if (m_stopped)
        {
            return;
        }
        m_stopped = true;
    }
    // The flag is set before the wake-up, so woken workers see it. The queues are drained only
    // after the join, when no worker can pop from them any more.
    m_stopping = true;
    wakeAllShards();
    for (auto& worker : m_workers)
    {
        if (worker.joinable())
        {
            worker.join();
        }
    }
    size_t answered = 0;
    for (auto& shard : m_shards)
    {
        std::deque<Item> left;
        {
            std::lock_guard lock(shard->mutex);
            // The items are swapped out and answered without the mutex, because respond can lead
            // to wakeAllShards, which locks this same mutex.
            left.swap(shard->queue);
        }
        for (auto& item : left)
        {
            respond(item, 503, answers::kServiceUnavailable);
            ++answered;
        }
    }
    // The drained items were never subtracted one by one, so the total and the gauges are reset.
    m_queuedBytes = 0;
    for (auto& shard : m_shards)
    {
        shard->depth->set(0);
        shard->bytes->set(0);
    }
    if (m_listenerGuard)
    {
        // Taking the guard's mutex waits for a listener call in progress; later calls find it
        // disarmed and no longer touch the pipeline.
        std::lock_guard lock(m_listenerGuard->mutex);
        m_listenerGuard->armed = false;
    }
    if (answered != 0)
    {
        Log::info(logTag(),
                  "Sync pipeline stopped; %zu queued request(s) were answered 503 for the agents to retry.",
                  KELTO_LOG_SITE,
                  answered);
    }
}

} // namespace invsync::sync
