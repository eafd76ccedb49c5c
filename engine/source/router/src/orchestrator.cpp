// The orchestrator: options, loading the stored tables, changing routes on every worker
// or none, queueing events whole or not, the worker pool, start and shutdown.
#include <router/orchestrator.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include <base/cpuCount.hpp>
#include <base/json.hpp>
#include <base/logging.hpp>
#include <bk/icontroller.hpp>
#include <builder/ibuilder.hpp>
#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <fastmetrics/slidingWindowRate.hpp>
#include <base/fastqueue/iqueue.hpp>
#include <rawevtindexer/iRawEventIndexer.hpp>
#include <store/istore.hpp>

#include "environmentBuilder.hpp"
#include "routerWorker.hpp"
#include "storedEntry.hpp"
#include "testerWorker.hpp"

namespace router
{
namespace
{
constexpr std::uint32_t MAX_THREADS = 128;
// Bounds both new routes and stored ones; the refusal text in postEntry spells the number out and
// has to change with it.
constexpr std::size_t MAX_PRIORITY = 1000;

// Tells the caller that the change holds in memory and only the stored table lags behind, so a
// restart would load what was last stored.
base::Error notSaved(const std::string& reason)
{
    return base::Error {fmt::format("The change was applied but could not be saved: {}", reason)};
}

std::string emptyMessage(const char* field)
{
    return fmt::format("Configuration error: {} cannot be empty", field);
}
} // namespace

void Orchestrator::Options::validate() const
{
    // A negative count turns into a huge unsigned one, -1 into 4294967295, so this single test
    // refuses both ends; 0 passes and is resolved by the constructor.
    if (static_cast<std::uint32_t>(numThreads) > MAX_THREADS)
    {
        throw std::runtime_error("Configuration error: numThreads must be between 0 and 128");
    }
    if (store.expired())
    {
        throw std::runtime_error(emptyMessage("store"));
    }
    if (builder.expired())
    {
        throw std::runtime_error(emptyMessage("builder"));
    }
    if (!controllerMaker)
    {
        throw std::runtime_error(emptyMessage("controllerMaker"));
    }
    if (!prodQueue)
    {
        throw std::runtime_error(emptyMessage("prodQueue"));
    }
    if (!testQueue)
    {
        throw std::runtime_error(emptyMessage("testQueue"));
    }
    if (testTimeout <= 0)
    {
        throw std::runtime_error("Configuration error: testTimeout must be greater than 0");
    }
}

// The members are copied before validate has run, so nothing in this list may dereference an
// option; an empty clock is replaced here, before the rate and the workers take it.
Orchestrator::Orchestrator(const Options& options)
    : m_prodQueue(options.prodQueue)
    , m_testQueue(options.testQueue)
    , m_testerTable("router/tester/0")
    , m_routerTable("router/router/0")
    , m_testTimeout(options.testTimeout)
    , m_rawEventIndexer(options.rawEventIndexer)
    , m_clock(options.clock ? options.clock : portald::common::SteadyClock(portald::common::steadyNowNs))
{
    options.validate();
    m_environmentBuilder = std::make_shared<EnvironmentBuilder>(options.builder, options.controllerMaker);
    m_store = options.store;

    auto* metrics = base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
    // The metric callbacks may outlive this object, so they hold the queue weakly: they neither
    // keep it alive nor read a freed one, and report 0 once it is gone.
    const std::weak_ptr<fastqueue::IQueue<IngestEvent>> queue = m_prodQueue;
    metrics->registerPullMetric("router.queue.size",
                                std::function<std::uint64_t()>(
                                    [queue]() -> std::uint64_t
                                    {
                                        const auto q = queue.lock();
                                        return q ? q->size() : 0;
                                    }));
    metrics->registerPullMetric("router.queue.usage.percent",
                                std::function<double()>(
                                    [queue]() -> double
                                    {
                                        const auto q = queue.lock();
                                        if (!q)
                                        {
                                            return 0.0;
                                        }
                                        const auto size = static_cast<double>(q->size());
                                        const auto total = size + static_cast<double>(q->freeSlots());
                                        // With 30 queued and 70 free the result is 30.0; a queue
                                        // that reports neither would divide by zero, hence the
                                        // 0.0.
                                        return total == 0.0 ? 0.0 : size * 100.0 / total;
                                    }));
    metrics->registerPullMetric("router.queue.bytes.used",
                                std::function<std::uint64_t()>(
                                    [queue]() -> std::uint64_t
                                    {
                                        const auto q = queue.lock();
                                        return q ? q->bytesUsed() : 0;
                                    }));
    metrics->registerPullMetric("router.queue.bytes.usage.percent",
                                std::function<double()>(
                                    [queue]() -> double
                                    {
                                        const auto q = queue.lock();
                                        if (!q || q->maxBytes() == 0)
                                        {
                                            return 0.0;
                                        }
                                        return static_cast<double>(q->bytesUsed()) * 100.0
                                               / static_cast<double>(q->maxBytes());
                                    }));
    m_droppedEvents = metrics->getCounter("router.events.dropped");
    m_epsRate = std::make_shared<fastmetrics::SlidingWindowRate>(m_clock);
    // Unlike the queue, the rate is captured by a shared pointer, so it lives as long as a
    // callback does; one rate object answers all three windows, given in seconds: 60, 300 and
    // 1800.
    for (const auto& [name, seconds] : {std::pair {"router.eps.1m", 60}, {"router.eps.5m", 300}, {"router.eps.30m", 1800}})
    {
        metrics->registerPullMetric(name,
                                    std::function<double()>([rate = m_epsRate, window = seconds]
                                                            { return rate->rate(window); }));
    }

    const auto store = m_store.lock();
    if (!store)
    {
        throw std::runtime_error("Store is unavailable for loading the initial states");
    }
    // Both tables are read before a worker exists, so an unreadable one ends construction before
    // any policy is built.
    const auto storedRouteEntries = getEntriesFromStore(*store, m_routerTable);
    const auto storedTestEntries = getEntriesFromStore(*store, m_testerTable);

    if (options.numThreads != 0)
    {
        m_targetPoolSize = static_cast<std::size_t>(options.numThreads);
    }
    else
    {
        m_targetPoolSize = base::process::availableCpus();
        LOG_DEBUG("[Orchestrator] No thread count provided. Using {} worker threads based on system hardware.",
                  m_targetPoolSize);
    }

    // Workers made here share one queue, environment builder and rate. The members are read at the
    // call, not now, so calls have to stop once requestShutdown has released them;
    // expandWorkerPool makes sure by calling it under the lock with a worker still listed.
    m_routerWorkerFactory = [this]() -> RouterWorkerPtr
    {
        return std::make_shared<RouterWorker>(m_environmentBuilder, m_prodQueue, m_rawEventIndexer, m_epsRate, m_clock);
    };

    auto primary = m_routerWorkerFactory();
    if (auto error = loadRouterEntries(*primary->get(), storedRoutes(storedRouteEntries), nullptr))
    {
        LOG_ERROR("[Orchestrator::Router] Cannot load initial states from store for primary worker: {}",
                  error->message);
    }
    m_routerWorkers.push_back(std::move(primary));
    LOG_DEBUG("[Orchestrator::Router] Primary worker initialized. Target pool size: {} (expansion requires explicit "
              "call to expandWorkerPool).",
              m_targetPoolSize);

    m_testerWorker = std::make_shared<TesterWorker>(m_environmentBuilder, m_testQueue);
    loadTesterEntries(*m_testerWorker->get(), storedTestEntries);
}

Orchestrator::~Orchestrator() = default;

std::vector<StoredEntry> Orchestrator::getEntriesFromStore(store::IStore& store, const base::Name& table) const
{
    // Only a table that is not there starts empty: anything else is left for an operator.
    if (!store.exists(table))
    {
        LOG_DEBUG("[Orchestrator] {} table not found in store ({}). Creating new table",
                  table.fullName(),
                  "Document does not exist");
        if (auto error = store.createDoc(table, json::Json("[]")))
        {
            LOG_ERROR("[Orchestrator] Cannot create the {} table in store: {}", table.fullName(), error->message);
        }
        return {};
    }
    auto document = store.readDoc(table);
    if (std::holds_alternative<base::Error>(document))
    {
        // Thrown through the constructor, so no orchestrator starts with an empty table and later
        // overwrites a stored one it could not read.
        throw std::runtime_error(fmt::format(
            "Cannot read the {} table from store: {}", table.fullName(), std::get<base::Error>(document).message));
    }
    const auto& content = std::get<json::Json>(document);
    if (content.isEmpty())
    {
        LOG_DEBUG("[Orchestrator] {} table is empty", table.fullName());
    }
    std::vector<std::string> skipped;
    auto entries = readTableDocument(content, skipped);
    for (const auto& reason : skipped)
    {
        LOG_ERROR("[Orchestrator] Skipping a stored entry of the {} table: {}", table.fullName(), reason);
    }
    return entries;
}

// Filters the stored routes down to those that can share one table, first come first kept: of two
// routes with priority 10, the later one is logged and left out.
std::vector<Orchestrator::RouteLoad> Orchestrator::storedRoutes(const std::vector<StoredEntry>& stored) const
{
    std::vector<RouteLoad> routes;
    std::unordered_set<std::string> names;
    std::unordered_set<std::size_t> priorities;
    for (const auto& entry : stored)
    {
        std::string problem;
        try
        {
            auto post = entry.toProdEntryPost();
            if (post.priority == 0 || post.priority > MAX_PRIORITY)
            {
                // Stored as a signed number: -1 reads back as the text holds it.
                problem = fmt::format(
                    "priority {} is outside 1 to {}", static_cast<std::int64_t>(post.priority), MAX_PRIORITY);
            }
            else if (names.contains(post.name))
            {
                problem = "The name of the route is already in use";
            }
            else if (priorities.contains(post.priority))
            {
                problem = "The priority of the route  is already in use";
            }
            else
            {
                // Name and priority are reserved only for an accepted route, so a skipped one
                // blocks nobody after it; both inserts come before the move that empties the post.
                names.insert(post.name);
                priorities.insert(post.priority);
                // Both flags are set: a route whose policy no longer builds is kept, and enabling
                // is tried for each accepted route.
                routes.push_back({std::move(post), true, true});
                continue;
            }
        }
        catch (const std::exception& e)
        {
            problem = e.what();
        }
        LOG_ERROR("[Orchestrator::Router] Skipping stored route '{}': {}", entry.name(), problem);
    }
    return routes;
}

// Adds and enables the routes in order and returns at the first error that counts, leaving those
// already added in the router; the caller decides whether to keep that router or drop it.
std::optional<base::Error>
Orchestrator::loadRouterEntries(IRouter& router, const std::vector<RouteLoad>& routes, const IRouter* source) const
{
    for (const auto& route : routes)
    {
        if (m_shutdown.load())
        {
            return base::Error {"Loading aborted: orchestrator shutting down"};
        }
        // A null result, from a missing source or from a route without a running build, picks the
        // overload that builds from the namespace and honours ignoreFail.
        auto shared = source != nullptr ? source->shareEnvironment(route.post.name) : nullptr;
        if (auto error = shared ? router.addEntry(route.post, std::move(shared))
                                : router.addEntry(route.post, route.ignoreFail))
        {
            return error;
        }
        if (route.enable)
        {
            auto error = router.enableEntry(route.post.name);
            // A route that must run somewhere runs everywhere, or the load fails.
            if (error && !route.ignoreFail)
            {
                return error;
            }
        }
    }
    return std::nullopt;
}

void Orchestrator::loadTesterEntries(ITester& tester, const std::vector<StoredEntry>& stored) const
{
    for (const auto& entry : stored)
    {
        try
        {
            const auto post = entry.toTestEntryPost();
            if (auto error = tester.addEntry(post, true))
            {
                LOG_ERROR("[Orchestrator::Tester] Skipping stored session '{}': {}", entry.name(), error->message);
                continue;
            }
            // A session stored without a last use gets 0, the value of a new one. The time is set
            // before enabling, and the outcome of either call does not stop the load.
            tester.updateLastUsed(post.name, entry.lastUse().value_or(0));
            tester.enableEntry(post.name);
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("[Orchestrator::Tester] Skipping stored session '{}': {}", entry.name(), e.what());
        }
    }
}

// The first handle comes from a real build and the rest from share(): four workers cost one build
// and three shares. The handles are indexed like m_routerWorkers, which is why the list must not
// change until they are handed out.
std::variant<std::vector<std::unique_ptr<Environment>>, std::string>
Orchestrator::buildForEachWorker(const cm::store::NamespaceId& namespaceId) const
{
    // One build, which every worker runs: content's memory does not grow with the workers.
    std::vector<std::unique_ptr<Environment>> environments;
    environments.reserve(m_routerWorkers.size());
    try
    {
        environments.push_back(m_environmentBuilder->create(namespaceId));
    }
    catch (const std::exception& e)
    {
        return std::string(e.what());
    }
    while (environments.size() < m_routerWorkers.size())
    {
        environments.push_back(environments.front()->share());
    }
    return environments;
}

// Walks the workers in list order with a running index that matches the environments of
// buildForEachWorker, and stops at the first error. Workers already visited keep their change;
// postEntry counts them to undo a partial add.
template<typename Step>
std::optional<base::Error> Orchestrator::forEachRouterWorker(Step&& step) const
{
    std::size_t index = 0;
    for (const auto& worker : m_routerWorkers)
    {
        if (auto error = step(*worker->get(), index++))
        {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<base::Error> Orchestrator::postEntry(const prod::EntryPost& entry)
{
    if (entry.name.empty())
    {
        return base::Error {"Name cannot be empty"};
    }
    if (entry.priority == 0)
    {
        return base::Error {"Priority cannot be 0"};
    }
    if (entry.priority > MAX_PRIORITY)
    {
        return base::Error {"Priority cannot be greater than 1000"};
    }

    std::unique_lock lock(m_mutex);
    if (m_routerWorkers.empty())
    {
        return std::nullopt;
    }
    // The build runs under the exclusive lock but before a table is touched, so a failure leaves
    // the workers as they were. Queries and other changes wait for it; postEvent and postEvents
    // take no lock and carry on.
    auto built = buildForEachWorker(entry.namespaceId);
    if (std::holds_alternative<std::string>(built))
    {
        return base::Error {fmt::format("Failed to create the route: {}", std::get<std::string>(built))};
    }
    auto& environments = std::get<0>(built);
    // Counts the workers that took the route: if the third of three refuses, added is 2 and the
    // undo removes it from indexes 0 and 1 only.
    std::size_t added = 0;
    auto error = forEachRouterWorker(
        [&](IRouter& router, std::size_t i)
        {
            auto result = router.addEntry(entry, std::move(environments[i]));
            added += result ? 0 : 1;
            return result;
        });
    if (error)
    {
        // The tables only change together, so this undoes a partial add.
        forEachRouterWorker([&](IRouter& router, std::size_t i) -> std::optional<base::Error>
                            { return i < added ? router.removeEntry(entry.name) : std::nullopt; });
        return error;
    }
    // A second pass, since addEntry leaves a route disabled: no worker runs it until all of them
    // hold it.
    if (auto enabled = forEachRouterWorker([&](IRouter& router, std::size_t) { return router.enableEntry(entry.name); }))
    {
        return enabled;
    }
    return dumpRouterTable();
}

std::optional<base::Error> Orchestrator::deleteEntry(const std::string& name)
{
    if (name.empty())
    {
        return base::Error {"Name cannot be empty"};
    }
    std::unique_lock lock(m_mutex);
    if (auto error = forEachRouterWorker([&](IRouter& router, std::size_t) { return router.removeEntry(name); }))
    {
        return error;
    }
    return dumpRouterTable();
}

std::optional<base::Error> Orchestrator::reloadEntry(const std::string& name)
{
    if (name.empty())
    {
        return base::Error {"Name cannot be empty"};
    }
    std::unique_lock lock(m_mutex);
    if (m_routerWorkers.empty())
    {
        return std::nullopt;
    }
    // The first worker's table stands for all of them; it supplies the namespace to build again,
    // and an unknown name ends here before a build is paid for.
    const auto current = m_routerWorkers.front()->get()->getEntry(name);
    if (std::holds_alternative<base::Error>(current))
    {
        return std::get<base::Error>(current);
    }
    auto built = buildForEachWorker(std::get<prod::Entry>(current).namespaceId);
    if (std::holds_alternative<std::string>(built))
    {
        return base::Error {fmt::format("Failed to reload the route: {}", std::get<std::string>(built))};
    }
    auto& environments = std::get<0>(built);
    if (auto error = forEachRouterWorker([&](IRouter& router, std::size_t i)
                                         { return router.rebuildEntry(name, std::move(environments[i])); }))
    {
        return error;
    }
    // rebuildEntry leaves the state alone, so this separate pass is what turns a disabled route
    // back on. Unlike the other route changes, a reload does not save the table.
    return forEachRouterWorker([&](IRouter& router, std::size_t) { return router.enableEntry(name); });
}

std::optional<base::Error> Orchestrator::changeEntryPriority(const std::string& name, std::size_t priority)
{
    if (name.empty())
    {
        return base::Error {"Name cannot be empty"};
    }
    std::unique_lock lock(m_mutex);
    if (auto error = forEachRouterWorker([&](IRouter& router, std::size_t)
                                         { return router.changePriority(name, priority); }))
    {
        return error;
    }
    return dumpRouterTable();
}

std::optional<base::Error> Orchestrator::hotSwapNamespace(const std::string& name,
                                                          const cm::store::NamespaceId& namespaceId)
{
    if (name.empty())
    {
        return base::Error {"Name cannot be empty"};
    }
    std::unique_lock lock(m_mutex);
    if (m_shutdown.load() || m_routerWorkers.empty())
    {
        return base::Error {"Router is not available"};
    }
    if (const auto current = m_routerWorkers.front()->get()->getEntry(name);
        std::holds_alternative<base::Error>(current))
    {
        return std::get<base::Error>(current);
    }
    auto built = buildForEachWorker(namespaceId);
    if (std::holds_alternative<std::string>(built))
    {
        return base::Error {fmt::format(
            "Failed to create environment with new namespace '{}': {}", namespaceId.toStr(), std::get<std::string>(built))};
    }
    // requestShutdown raises the flag without taking the lock, so it may have changed during the
    // build; the new environments are then dropped with no worker touched.
    if (m_shutdown.load())
    {
        return base::Error {"Hot swap aborted: orchestrator shutting down"};
    }
    auto& environments = std::get<0>(built);
    if (auto error = forEachRouterWorker([&](IRouter& router, std::size_t i)
                                         { return router.hotSwapNamespace(name, namespaceId, std::move(environments[i])); }))
    {
        return error;
    }
    auto saved = dumpRouterTable();
    LOG_INFO("[Orchestrator] Hot swapped namespace for entry '{}' to '{}'", name, namespaceId.toStr());
    return saved;
}

std::list<prod::Entry> Orchestrator::getEntries() const
{
    // Shared, so that queries run side by side, while changes, which take it exclusively, keep
    // them out until they are done with the workers.
    std::shared_lock lock(m_mutex);
    if (m_shutdown.load() || m_routerWorkers.empty())
    {
        return {};
    }
    return m_routerWorkers.front()->get()->getEntries();
}

std::variant<prod::Entry, base::Error> Orchestrator::getEntry(const std::string& name) const
{
    if (name.empty())
    {
        return base::Error {"Name cannot be empty"};
    }
    std::shared_lock lock(m_mutex);
    if (m_shutdown.load())
    {
        return base::Error {"Orchestrator has been shutdown"};
    }
    if (m_routerWorkers.empty())
    {
        return base::Error {"Orchestrator has been cleaned up, no workers available"};
    }
    return m_routerWorkers.front()->get()->getEntry(name);
}

bool Orchestrator::existsEntry(const std::string& name) const
{
    if (name.empty())
    {
        return false;
    }
    std::shared_lock lock(m_mutex);
    if (m_shutdown.load() || m_routerWorkers.empty())
    {
        return false;
    }
    return std::holds_alternative<prod::Entry>(m_routerWorkers.front()->get()->getEntry(name));
}

void Orchestrator::postEvent(IngestEvent&& event)
{
    // No lock is taken here, so producers never wait for a policy build. The queue pointer stays
    // set after a shutdown, and this acquire pairs with the release store in requestShutdown.
    if (m_shutdown.load(std::memory_order_acquire))
    {
        m_droppedEvents->add(1);
        return;
    }
    const bool pushed = m_prodQueue->tryPush(std::move(event));
    if (!pushed)
    {
        m_droppedEvents->add(1);
    }
    noteQueueFill(pushed ? 0 : 1);
}

Admission Orchestrator::postEvents(std::vector<IngestEvent>& batch)
{
    if (m_shutdown.load(std::memory_order_acquire))
    {
        // A shutdown looks like a full queue to the caller, which keeps its batch; nothing is
        // counted as dropped, here or on a refused push.
        return Admission::QueueFull;
    }
    const auto pushed = m_prodQueue->tryPushBulk(batch.data(), batch.size());
    noteQueueFill(0);
    switch (pushed)
    {
        case fastqueue::BulkPush::Pushed: return Admission::Queued;
        case fastqueue::BulkPush::TooLarge: return Admission::TooLarge;
        default: return Admission::QueueFull;
    }
}

void Orchestrator::noteQueueFill(std::uint64_t dropped)
{
    const auto now = m_clock();
    const std::uint64_t size = m_prodQueue->size();
    const std::uint64_t freeSlots = m_prodQueue->freeSlots();
    const std::uint64_t bytesUsed = m_prodQueue->bytesUsed();
    const std::uint64_t maxBytes = m_prodQueue->maxBytes();
    const auto slots = size + freeSlots;
    // Either limit at 90 percent counts: of 100 slots, 90 used gives 9000 >= 9000 and is near
    // full, 89 gives 8900 and is not. Without the zero guards a limit of 0 would compare 0 >= 0
    // and always look full.
    const bool nearFull =
        (slots > 0 && size * 100 >= slots * 90) || (maxBytes > 0 && bytesUsed * 100 >= maxBytes * 90);

    if (!nearFull)
    {
        if (m_contended.exchange(false))
        {
            m_contentionStart.store(0);
            m_contentionDrops.store(0);
        }
        return;
    }
    if (dropped > 0)
    {
        // Added before the episode is opened below, so the drop that reveals it is counted as
        // well.
        m_contentionDrops.fetch_add(dropped);
    }
    bool wasContended = false;
    // Of several threads that see the queue fill up, one wins the swap and sets up the episode. It
    // restarts the throttle before it stores the start time, which the check below depends on.
    if (m_contended.compare_exchange_strong(wasContended, true))
    {
        // The first warning waits a whole period.
        m_contentionReports.restart(now);
        m_contentionStart.store(now);
        return;
    }
    // One thread per period writes the warning.
    if (m_contentionStart.load() == 0 || !m_contentionReports.record(now).report)
    {
        // A start of 0 means another thread has opened the episode but not finished setting it up,
        // or has just ended it; in both cases record is not called.
        return;
    }
    // The 600 among the arguments is CONTENTION_REPORT_NS in seconds, 600'000'000'000 /
    // 1'000'000'000, written out by hand: change both together.
    LOG_WARNING("[Orchestrator::Router] Event queue has remained contended for at least {} seconds. Dropped events "
                "during contention: {}. Approx queue size: {}, approx free slots: {}. Bytes used: {}, max bytes: {}.",
                600,
                m_contentionDrops.load(),
                size,
                freeSlots,
                bytesUsed,
                maxBytes);
}

void Orchestrator::expandWorkerPool()
{
    {
        std::unique_lock lock(m_mutex);
        if (m_shutdown.load())
        {
            return;
        }
        if (m_routerWorkers.empty())
        {
            LOG_WARNING("[Orchestrator] Cannot expand worker pool: no primary worker available.");
            return;
        }
    }
    while (!m_shutdown.load())
    {
        // Taken anew for each worker, so route changes and queries get a turn between two
        // additions. Within a round it is held from copying the routes to listing the worker, so
        // no change can slip in between and miss the new table.
        std::unique_lock lock(m_mutex);
        if (m_routerWorkers.empty() || m_routerWorkers.size() >= m_targetPoolSize)
        {
            return;
        }
        const auto primary = m_routerWorkers.front()->get();
        std::vector<RouteLoad> routes;
        for (auto& entry : primary->getEntries())
        {
            // Routes the primary runs must run here too; the others stay as they are there.
            const bool enabled = entry.state == State::ENABLED;
            // An enabled route gives ignoreFail false and enable true, a disabled one the reverse.
            // The state is read before the entry is moved from.
            routes.push_back({prod::EntryPost(std::move(entry)), !enabled, enabled});
        }
        auto worker = m_routerWorkerFactory();
        // The new worker runs the primary's builds; a route it has none of is built.
        if (auto error = loadRouterEntries(*worker->get(), routes, primary.get()))
        {
            LOG_ERROR("[Orchestrator] Worker expansion failed: {}", error->message);
            return;
        }
        if (m_shutdown.load())
        {
            return;
        }
        try
        {
            // Started before it is listed, so the list gains no worker whose start failed. A later
            // start() meets it again, which does nothing while it runs.
            worker->start();
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("[Orchestrator] Worker start failed during expansion: {}", e.what());
            return;
        }
        catch (...)
        {
            LOG_ERROR("[Orchestrator] Worker start failed during expansion with unknown exception.");
            return;
        }
        m_routerWorkers.push_back(std::move(worker));
    }
}

void Orchestrator::start()
{
    std::shared_lock lock(m_mutex);
    for (const auto& worker : m_routerWorkers)
    {
        worker->start();
    }
    if (m_testerWorker)
    {
        m_testerWorker->start();
    }
}

void Orchestrator::requestShutdown()
{
    LOG_INFO("[Orchestrator] Shutdown requested, stopping workers...");
    // Raised before the lock is asked for, so posts are refused at once and a pool expansion or
    // hot swap in progress can notice and give up the lock early.
    m_shutdown.store(true, std::memory_order_release);
    {
        // Shared while the workers drain, so queries still get their shutdown answer instead of
        // hanging until the threads have ended.
        std::shared_lock lock(m_mutex);
        if (m_testerWorker)
        {
            // Saved while the tester and the store are still held; the result is ignored, as
            // saveConfig has already logged a failure. Unlike dumpRouterTable, this dump does not
            // look at the shutdown flag, which is already up.
            dumpTesterTable();
        }
        // All told (and woken) first, so that they drain and end together.
        for (const auto& worker : m_routerWorkers)
        {
            worker->requestStop();
        }
        if (m_testerWorker)
        {
            m_testerWorker->requestStop();
        }
        for (const auto& worker : m_routerWorkers)
        {
            worker->stop();
        }
        if (m_testerWorker)
        {
            m_testerWorker->stop();
        }
    }
    // A shared lock cannot be upgraded, so it is released first, and the exclusive one waits for
    // remaining readers to leave before the workers go.
    std::unique_lock lock(m_mutex);
    m_routerWorkers.clear();
    m_testerWorker.reset();
    m_environmentBuilder.reset();
    m_store.reset();
    m_routerWorkerFactory = nullptr;
}

std::optional<base::Error> Orchestrator::dumpRouterTable() const
{
    if (m_shutdown.load() || m_routerWorkers.empty())
    {
        return std::nullopt;
    }
    // The first worker's table is written for all, under the lock the callers already hold;
    // m_mutex must not be taken again here.
    return saveConfig(m_routerTable, writeProdTable(m_routerWorkers.front()->get()->getEntries()));
}

std::optional<base::Error> Orchestrator::dumpTesterTable() const
{
    if (!m_testerWorker)
    {
        return std::nullopt;
    }
    return saveConfig(m_testerTable, writeTestTable(m_testerWorker->get()->getEntries()));
}

// Writes the whole table in place of the stored one. A failure is logged and returned, and the
// change stays in the workers: nothing is rolled back.
std::optional<base::Error> Orchestrator::saveConfig(const base::Name& table, const json::Json& document) const
{
    const auto store = m_store.lock();
    if (!store)
    {
        LOG_ERROR("[Orchestrator] Store is unavailable for dumping entries");
        return notSaved("Store is unavailable for dumping entries");
    }
    if (auto error = store->upsertDoc(table, document))
    {
        LOG_ERROR("[Orchestrator] Cannot save the {} table: {}", table.fullName(), error->message);
        return notSaved(error->message);
    }
    return std::nullopt;
}
} // namespace router
