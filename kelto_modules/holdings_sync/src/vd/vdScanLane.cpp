// VdScanLane: the scan workers, the feed gate, indexing after a scan, on-demand scans.
#include <holdings_sync/vdScanLane.hpp>

#include <stdexcept>

#include <metrics/manager.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <uds_http_server/httpTypes.hpp>

#include "sync/answers.hpp"
#include "vd/vdLog.hpp"

namespace invsync::vd
{
namespace
{

using Item = sync::SyncPipeline::Item;

constexpr const char* kScanFailed = "{\"error\":\"vulnerability scan failed\",\"code\":500}";
constexpr const char* kFeedNotReady = "{\"error\":\"vulnerability feed not ready\",\"code\":503}";

// Falls back to a private manager so that the lane can register and update its metrics without
// null checks.
std::shared_ptr<kelto::metrics::IManager> managerOrPrivate(std::shared_ptr<kelto::metrics::IManager> manager)
{
    return manager ? std::move(manager) : std::make_shared<kelto::metrics::Manager>();
}

uint64_t elapsedUs(int64_t since)
{
    const int64_t elapsed = portald::common::steadyNowNs() - since;
    // Whole microseconds, rounded down: 2,500,000 ns gives 2500 and 999 ns gives 0. A negative
    // difference is clamped, as the cast would turn it into a huge value.
    return elapsed > 0 ? static_cast<uint64_t>(elapsed / 1000) : 0;
}

} // namespace

VdScanLane::VdScanLane(VdScanLaneConfig config,
                       std::shared_ptr<IVdScanner> scanner,
                       std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> connectors,
                       std::shared_ptr<AgentInFlightRegistry> registry,
                       std::string clusterName,
                       std::shared_ptr<kelto::metrics::IManager> manager)
    : m_config(config)
    , m_scanner(std::move(scanner))
    , m_connectors(std::move(connectors))
    , m_registry(std::move(registry))
    , m_metrics(managerOrPrivate(std::move(manager)))
    , m_processor(std::move(clusterName), m_metrics, 0)
{
    if (!m_scanner || !m_registry || m_connectors.empty())
    {
        throw std::invalid_argument("the VD scan lane needs a scanner, a registry and at least one connector");
    }
    for (const auto& connector : m_connectors)
    {
        if (!connector)
        {
            throw std::invalid_argument("the VD scan lane needs a scanner, a registry and at least one connector");
        }
    }
    // Zero selects the default of two slots per worker, for instance 6 slots for 3 connectors.
    if (m_config.queueSlots == 0)
    {
        m_config.queueSlots = 2 * m_connectors.size();
    }
    m_counters = metrics::RequestCounters::make(*m_metrics);
    m_capacityRejected = m_metrics->getOrCreateCounter(
        "vd.capacity.503.total",
        "VD sessions refused because the scan queue was full ('kelto_modules.holdings_sync_vd_scan_queue_slots')",
        "count");
    m_retryAfterSent = m_metrics->getOrCreateCounter(
        "vd.retry_after.total", "503 responses carrying a Retry-After header (the CVE feed was not ready)", "count");
    m_scansOk = m_metrics->getOrCreateCounter("vd.scans.ok", "Vulnerability scans completed", "count");
    m_scansFailed =
        m_metrics->getOrCreateCounter("vd.scans.failed", "Vulnerability scans failed (the scanner threw)", "count");
    m_scansSkipped = m_metrics->getOrCreateCounter("vd.scans.skipped", "Vulnerability scans skipped legitimately", "count");
    m_offsetMismatch = m_metrics->getOrCreateCounter(
        "vd.offset_mismatch.total", "VD data sessions rejected for a stale or ahead-of-node feed offset", "count");
    m_depth = m_metrics->getOrCreateGaugeInt("vd.lane.depth", "VD sessions queued in the lane", "items");
    m_laneTime = m_metrics->getOrCreateHistogram(
        "vd.lane.time", "Enqueue-to-response time of VD data sessions, all outcomes", "microseconds");
    m_scanDuration =
        m_metrics->getOrCreateHistogram("vd.scan.duration", "Time inside the vulnerability scanner", "microseconds");

    // The registry keeps its listeners for good; the guard keeps this one off a destroyed lane.
    m_listenerGuard = std::make_shared<ListenerGuard>();
    m_registry->addReleaseListener(
        [guard = m_listenerGuard, this]
        {
            // The guard's mutex is held for the whole call, so when stop() disarms the guard it
            // first waits for a running wakeAll to finish.
            std::lock_guard lock(guard->mutex);
            if (guard->armed)
            {
                wakeAll();
            }
        });
    try
    {
        for (size_t i = 0; i < m_connectors.size(); ++i)
        {
            // One worker per connector entry, bound by index. Threads start last because they use
            // the metrics and the listener set up above.
            m_workers.emplace_back([this, i] { workerLoop(i); });
        }
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, and destroying a joinable thread
        // ends the process, so the workers already started are joined here.
        stop();
        throw;
    }
    Log::debug(logTag(),
               "VD scan lane running with %zu worker(s) and %zu queue slot(s).",
               KELTO_LOG_SITE,
               m_connectors.size(),
               static_cast<size_t>(m_config.queueSlots));
}

VdScanLane::~VdScanLane()
{
    stop();
}

EnqueueResult VdScanLane::tryEnqueue(Item item)
{
    if (m_stopping)
    {
        return EnqueueResult::Stopping;
    }
    {
        std::lock_guard lock(m_mutex);
        // Tested again under the mutex that stop() holds to set the flag. An item that passed only
        // the first test could otherwise enter the queue after stop() had drained it and would
        // never be answered.
        if (m_stopping)
        {
            return EnqueueResult::Stopping;
        }
        // Only waiting items count, since a claimed item has left the queue: with 3 workers and 6
        // slots, up to 9 items can be in the lane at once.
        if (m_queue.size() >= m_config.queueSlots)
        {
            m_capacityRejected->add(1);
            return EnqueueResult::QueueFull;
        }
        // Only on-demand scans are refused for a busy agent; a data session is queued and waits
        // until claimNext finds its agent free. The registry mutex is taken inside m_mutex here,
        // the same order as in claimNext.
        if (item.kind == Item::OnDemandScan && !m_registry->isFree(item.session.agentId))
        {
            return EnqueueResult::AgentBusy;
        }
        m_queue.push_back(std::move(item));
        m_depth->add(1);
    }
    m_cv.notify_one();
    return EnqueueResult::Queued;
}

void VdScanLane::wakeAll()
{
    // Taken so that a release between a worker's search and its wait still wakes it.
    {
        std::lock_guard lock(m_mutex);
    }
    m_cv.notify_all();
}

// The caller holds m_mutex. Takes the oldest item whose agent is neither paused nor held, and
// marks that agent as held by this thread. With A1, A2, B1 queued and A held, both A items are
// passed over in place and B1 is claimed; once A is free, A1 goes before A2.
bool VdScanLane::claimNext(Item& out)
{
    // One look at the registry for the whole queue: a release between two items of one agent
    // would otherwise let the later overtake the earlier.
    std::lock_guard registryLock(m_registry->mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
    {
        const auto& agentId = it->session.agentId;
        if (m_registry->paused.count(agentId) != 0 || m_registry->holders.count(agentId) != 0)
        {
            continue;
        }
        AgentInFlightRegistry::Holder holder;
        holder.kind = AgentInFlightRegistry::Holder::kExclusiveLane;
        holder.count = 1;
        holder.owner = std::this_thread::get_id();
        // Stored under the same registry lock as the test above, so no other worker can claim this
        // agent in between. It also has to precede the move below, because agentId refers into the
        // queued item.
        m_registry->holders.emplace(agentId, holder);
        out = std::move(*it);
        m_queue.erase(it);
        m_depth->sub(1);
        return true;
    }
    return false;
}

void VdScanLane::workerLoop(size_t index)
{
    auto& connector = *m_connectors[index];
    while (true)
    {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            bool claimed = false;
            // The predicate does the claiming, so a worker wakes with its item already taken.
            // m_stopping is tested first: after stop() nothing more is claimed, and the false flag
            // ends the loop even if items are still queued.
            m_cv.wait(lock, [&] { return m_stopping || (claimed = claimNext(item)); });
            if (!claimed)
            {
                return;
            }
        }
        // A copy, so that logging and the release do not depend on what processing does to the
        // item.
        const std::string agentId = item.session.agentId;
        try
        {
            process(item, connector);
        }
        catch (const std::exception& e)
        {
            Log::warning(logTag(),
                         "The VD scan lane could not finish the work for agent %s: %s. The agent will retry.",
                         KELTO_LOG_SITE,
                         agentId.c_str(),
                         e.what());
            respondConnectorFailure(item, connector);
        }
        catch (...)
        {
            Log::warning(logTag(),
                         "The VD scan lane could not finish the work for agent %s: non-standard exception. The agent "
                         "will retry.",
                         KELTO_LOG_SITE,
                         agentId.c_str());
            respondConnectorFailure(item, connector);
        }
        // Reached after success and after a handled exception alike. If the claim stayed,
        // claimNext would pass over this agent's later items for good.
        release(agentId);
    }
}

// Runs the checks shared by both kinds of work, cheapest refusal first, then hands over. An
// on-demand scan is also refused while the connector is unavailable, although it does not use the
// connector itself.
void VdScanLane::process(Item& item, indexer::IIndexerConnectorSync& connector)
{
    if (m_stopping || !connector.isAvailable())
    {
        respond(item, 503, sync::answers::kServiceUnavailable);
        return;
    }
    if (!m_scanner->feedReady())
    {
        // Without a responder there is no response to send, so the Retry-After counter must not
        // move.
        if (item.responder)
        {
            m_retryAfterSent->add(1);
            respond(item, 503, kFeedNotReady, {{"Retry-After", std::to_string(m_config.retryAfterSeconds)}});
            // Dropping the responder turns any later respond on this item into a no-op.
            item.responder.reset();
        }
        return;
    }
    if (item.kind == Item::OnDemandScan)
    {
        processScanRequest(item);
    }
    else
    {
        processSession(item, connector);
    }
}

void VdScanLane::processScanRequest(Item& item)
{
    const auto& agentId = item.session.agentId;
    const int64_t started = portald::common::steadyNowNs();
    AgentScanResult result = AgentScanResult::Failed;
    try
    {
        // An exception from the scanner becomes the Failed result, so the duration is recorded and
        // the request answered 500 through the same path as an ordinary failure.
        result = m_scanner->scanAgent(agentId);
    }
    catch (...)
    {
        result = AgentScanResult::Failed;
    }
    m_scanDuration->observe(elapsedUs(started));
    switch (result)
    {
        case AgentScanResult::Done:
            m_scansOk->add(1);
            respond(item, 200, sync::answers::kOk);
            return;
        case AgentScanResult::NoScanner:
            // Counted as skipped but answered 503, so the caller does not take the scan as done.
            // The two outcomes below touch none of the three scan counters, as no scan took place.
            m_scansSkipped->add(1);
            Log::warning(logTag(),
                         "On-demand vulnerability scan for agent %s could not run: this node runs no vulnerability "
                         "scanner. The task will be retried and then dead-lettered.",
                         KELTO_LOG_SITE,
                         agentId.c_str());
            respond(item, 503, "{\"error\":\"no vulnerability scanner on this node\",\"code\":503}");
            return;
        case AgentScanResult::NotReady:
            Log::debug(logTag(),
                       "On-demand vulnerability scan for agent %s deferred: the scanner is not ready.",
                       KELTO_LOG_SITE,
                       agentId.c_str());
            respond(item, 503, "{\"error\":\"vulnerability scanner not ready\",\"code\":503}");
            return;
        case AgentScanResult::UnknownAgent:
            Log::debug(logTag(),
                       "On-demand vulnerability scan for agent %s refused: the agent is not known to this manager.",
                       KELTO_LOG_SITE,
                       agentId.c_str());
            respond(item, 404, "{\"error\":\"agent_not_found\",\"code\":404}");
            return;
        default:
            m_scansFailed->add(1);
            Log::warning(logTag(),
                         "The on-demand vulnerability scan for agent %s failed. The caller will retry.",
                         KELTO_LOG_SITE,
                         agentId.c_str());
            respond(item, 500, kScanFailed);
            return;
    }
}

// Scans first and indexes second, so a failed scan leaves nothing indexed and the agent's retry
// repeats both steps. The order of the refusals matters as well: invalid operations and a feed
// mismatch are answered before the scanner sees the session.
void VdScanLane::processSession(Item& item, indexer::IIndexerConnectorSync& connector)
{
    const auto& session = item.session;
    const char* agentId = session.agentId.c_str();
    // Refused before scanning: a session the processor would refuse must not reach the scanner.
    if (sync::hasInvalidOperation(session))
    {
        respond(item, 400, sync::answers::kInvalidOperation);
        return;
    }
    // The offset is compared only if the session wants a scan and a scanner runs; without one, the
    // adapter may report 0 and sessions would be refused for no reason.
    if (session.wantsVdScan && m_scanner->scannerRunning())
    {
        const uint64_t current = m_scanner->currentFeedOffset();
        // Any difference is refused, in either direction: a session at 120 on a node at 125 gets
        // 409 with current_version 125, and so does one at 130.
        if (current != session.feedOffset)
        {
            Log::debug(logTag(),
                       "VD session offset mismatch for agent %s: session=%llu, current=%llu. Rejecting with 409 so "
                       "the agent retries once offsets align.",
                       KELTO_LOG_SITE,
                       agentId,
                       static_cast<unsigned long long>(session.feedOffset),
                       static_cast<unsigned long long>(current));
            m_offsetMismatch->add(1);
            respond(item, 409, "{\"current_version\":" + std::to_string(current) + ",\"error\":\"version_mismatch\"}");
            return;
        }
    }

    const int64_t started = portald::common::steadyNowNs();
    // Shared by both handlers below, so a scan that throws still records its duration, counts as
    // failed and gets its answer.
    const auto scanFailed = [&](const char* why)
    {
        m_scanDuration->observe(elapsedUs(started));
        m_scansFailed->add(1);
        Log::warning(logTag(),
                     "The vulnerability scan for agent %s failed: %s. Answering 500 with NOTHING indexed; the agent "
                     "will retry scan and ingest together.",
                     KELTO_LOG_SITE,
                     agentId,
                     why);
        respond(item, 500, kScanFailed);
    };
    try
    {
        // Called for sessions that did not ask for a scan too; the scanner decides and reports
        // Skipped, which still leads on to indexing.
        const auto result = m_scanner->scan(session);
        m_scanDuration->observe(elapsedUs(started));
        if (result == ScanResult::Skipped)
        {
            m_scansSkipped->add(1);
            Log::debug(logTag(),
                       "Vulnerability scan for agent %s skipped legitimately; indexing its inventory anyway.",
                       KELTO_LOG_SITE,
                       agentId);
        }
        else
        {
            m_scansOk->add(1);
        }
    }
    catch (const std::exception& e)
    {
        scanFailed(e.what());
        return;
    }
    catch (...)
    {
        scanFailed("non-standard exception");
        return;
    }

    try
    {
        auto result = m_processor.stageBulk(session, connector);
        if (result.staged)
        {
            // Flushed before the answer, so the agent hears of success only after the flush has
            // returned. If it throws, the handler below answers instead.
            connector.flush();
        }
        respond(item, result.status, result.body);
    }
    catch (const std::exception& e)
    {
        Log::warning(logTag(),
                     "Indexing the inventory of agent %s after its scan failed: %s. The agent will retry.",
                     KELTO_LOG_SITE,
                     agentId,
                     e.what());
        // A second flush failure is swallowed, because this session is already being answered as
        // failed and the worker has to go on.
        try
        {
            // Nothing of the failed session may ride along with the next one.
            connector.flush();
        }
        catch (...)
        {
        }
        respondConnectorFailure(item, connector);
        item.responder.reset();
    }
}

void VdScanLane::respond(Item& item,
                         int status,
                         const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& extraHeaders)
{
    // Items whose responder is absent or already dropped are ignored before any metric moves, so
    // the response counters and the lane time cover only items that had one.
    if (!item.responder)
    {
        return;
    }
    m_counters.count(status);
    observeLaneTime(item);
    auto response = kelto::uds_http::HttpResponse::json(status, body);
    response.headers.insert(response.headers.end(), extraHeaders.begin(), extraHeaders.end());
    item.responder->send(std::move(response));
}

// Picks the answer after an exception: 500 if the connector is still available, 503 if it is not
// or if asking it throws. Nothing escapes from here, since the worker calls it inside its own
// handlers, where a further exception would leave the thread and end the process.
void VdScanLane::respondConnectorFailure(Item& item, indexer::IIndexerConnectorSync& connector)
{
    bool available = false;
    try
    {
        available = connector.isAvailable();
    }
    catch (...)
    {
    }
    try
    {
        if (available)
        {
            respond(item, 500, sync::answers::kInternalError);
        }
        else
        {
            respond(item, 503, sync::answers::kServiceUnavailable);
        }
    }
    catch (...)
    {
    }
}

void VdScanLane::observeLaneTime(const Item& item)
{
    // Zero means that no enqueue time was recorded; measuring from it would put a huge false value
    // into the histogram.
    if (item.enqueuedAt != 0)
    {
        m_laneTime->observe(elapsedUs(item.enqueuedAt));
    }
}

void VdScanLane::release(const std::string& agentId)
{
    bool released = false;
    {
        std::lock_guard lock(m_registry->mutex);
        const auto found = m_registry->holders.find(agentId);
        // Gives back only a lane claim; an entry of another kind belongs to someone else and stays
        // untouched.
        if (found != m_registry->holders.end() &&
            found->second.kind == AgentInFlightRegistry::Holder::kExclusiveLane)
        {
            // claimNext stores a count of 1, so one release brings it to 0 and removes the entry,
            // which is what makes the agent free again.
            if (--found->second.count == 0)
            {
                m_registry->holders.erase(found);
            }
            released = true;
        }
    }
    if (released)
    {
        // Called after the registry mutex is released, because notifyWaiters locks it again.
        // Through the lane's own listener this also wakes the workers to look for items of the
        // freed agent.
        m_registry->notifyWaiters();
    }
}

// Ends the lane in a fixed order: refuse new items, join the workers, answer what is still queued,
// then disarm the listener. Only the first call does the work; a concurrent second call returns at
// once, possibly before the workers have ended.
void VdScanLane::stop()
{
    {
        std::lock_guard lock(m_stopMutex);
        if (m_stopped)
        {
            return;
        }
        m_stopped = true;
    }
    {
        std::lock_guard lock(m_mutex);
        // Set under the queue mutex, so a worker that has just tested its predicate cannot miss
        // the notification that follows.
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto& worker : m_workers)
    {
        if (worker.joinable())
        {
            // Each worker finishes the item it holds first. m_mutex must be free during the join,
            // because releasing that item calls wakeAll, which locks it.
            worker.join();
        }
    }
    size_t answered = 0;
    {
        std::lock_guard lock(m_mutex);
        for (auto& item : m_queue)
        {
            // Guarded item by item, so one response that cannot be sent does not leave the rest of
            // the queue unanswered.
            try
            {
                respond(item, 503, sync::answers::kServiceUnavailable);
            }
            catch (...)
            {
            }
            ++answered;
        }
        m_queue.clear();
        m_depth->set(0);
    }
    {
        // Taken with m_mutex free: the listener locks the guard first and m_mutex second, so
        // nesting them the other way round here could deadlock.
        std::lock_guard lock(m_listenerGuard->mutex);
        m_listenerGuard->armed = false;
    }
    if (answered != 0)
    {
        Log::info(logTag(),
                  "VD scan lane stopped; %zu queued session(s) were answered 503 for the agents to retry.",
                  KELTO_LOG_SITE,
                  answered);
    }
}

} // namespace invsync::vd
