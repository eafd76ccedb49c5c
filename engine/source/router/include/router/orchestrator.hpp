// The router's orchestrator: the production workers and their queue, the tester worker,
// the stored route and session tables, and the APIs over them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <base/name.hpp>
#include <fastmetrics/iMetric.hpp>
#include <log_throttle/logThrottle.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <router/iRouterAPI.hpp>
#include <router/iTesterAPI.hpp>

namespace store
{
class IStore;
} // namespace store
namespace builder
{
class IBuilder;
} // namespace builder
namespace bk
{
class IControllerMaker;
} // namespace bk
namespace raweventindexer
{
class IRawEventIndexer;
} // namespace raweventindexer
namespace fastqueue
{
template<typename T>
class IQueue;
} // namespace fastqueue
namespace fastmetrics
{
class SlidingWindowRate;
} // namespace fastmetrics

namespace router
{
template<typename T>
class IWorker;
class IRouter;
class ITester;
class EnvironmentBuilder;
class StoredEntry;
struct Environment;

class IOrchestratorAPI
    : public IRouterAPI
    , public ITesterAPI
{
};

// Owner of the router workers, each with its own copy of the route table, the
// tester worker with the test sessions, and the two stored tables.
class Orchestrator final : public IOrchestratorAPI
{
public:
    struct Options
    {
        // Router workers wanted; 0 derives it from the CPUs the process may use.
        int numThreads {0};
        std::weak_ptr<store::IStore> store;
        std::weak_ptr<builder::IBuilder> builder;
        std::shared_ptr<bk::IControllerMaker> controllerMaker;
        std::shared_ptr<fastqueue::IQueue<IngestEvent>> prodQueue;
        std::shared_ptr<fastqueue::IQueue<test::TestRequest>> testQueue;
        // May be empty.
        std::shared_ptr<raweventindexer::IRawEventIndexer> rawEventIndexer;
        // Milliseconds callers wait for a test run.
        int testTimeout {0};
        // Rates, contention and drop reports; empty: the steady clock.
        portald::common::SteadyClock clock;

        // Throws std::runtime_error "Configuration error: ..." for the first bad field.
        void validate() const;
    };

    // Loads both tables into the primary and the tester worker; starts no
    // thread. Throws on bad options, an unavailable store or a stored table
    // that cannot be read (which is left as it is).
    explicit Orchestrator(const Options& options);
    ~Orchestrator() override;

    void start();
    // Stops the workers (the production queue drains first) and releases them;
    // later events are dropped and counted, later test runs refused.
    void requestShutdown();
    // Grows the pool to its target size, each new worker with the primary's routes.
    void expandWorkerPool();

    std::optional<base::Error> postEntry(const prod::EntryPost& entry) override;
    std::optional<base::Error> deleteEntry(const std::string& name) override;
    std::variant<prod::Entry, base::Error> getEntry(const std::string& name) const override;
    std::optional<base::Error> hotSwapNamespace(const std::string& name,
                                                const cm::store::NamespaceId& namespaceId) override;
    bool existsEntry(const std::string& name) const override;
    std::optional<base::Error> reloadEntry(const std::string& name) override;
    std::optional<base::Error> changeEntryPriority(const std::string& name, std::size_t priority) override;
    std::list<prod::Entry> getEntries() const override;
    void postEvent(IngestEvent&& event) override;
    Admission postEvents(std::vector<IngestEvent>& batch) override;

    std::optional<base::Error> postTestEntry(const test::EntryPost& entry) override;
    std::optional<base::Error> deleteTestEntry(const std::string& name) override;
    std::variant<test::Entry, base::Error> getTestEntry(const std::string& name) const override;
    std::optional<base::Error> reloadTestEntry(const std::string& name) override;
    std::optional<base::Error> renameTestEntry(const std::string& from, const std::string& to) override;
    std::list<test::Entry> getTestEntries() const override;
    std::future<std::variant<test::Output, base::Error>> ingestTest(std::shared_ptr<json::Json>&& event,
                                                                   const test::Options& options) override;
    std::optional<base::Error>
    ingestTest(std::shared_ptr<json::Json>&& event, const test::Options& options, test::TestCallback callback) override;
    std::variant<std::unordered_set<std::string>, base::Error> getAssets(const std::string& name) const override;
    std::int64_t getTestTimeout() const override { return m_testTimeout; }

private:
    // A queue near full this long gets a warning, and again each time as long.
    static constexpr std::int64_t CONTENTION_REPORT_NS = 600'000'000'000;

    // Follows how full the production queue is after a push; dropped events
    // count while it stays near full.
    void noteQueueFill(std::uint64_t dropped);

    using RouterWorkerPtr = std::shared_ptr<IWorker<IRouter>>;

    // A route to load into a worker's table.
    struct RouteLoad
    {
        prod::EntryPost post;
        // Keep the route, disabled, when its environment cannot be built.
        bool ignoreFail;
        bool enable;
    };

    std::vector<StoredEntry> getEntriesFromStore(store::IStore& store, const base::Name& table) const;
    std::vector<RouteLoad> storedRoutes(const std::vector<StoredEntry>& stored) const;
    // A route that `source` (may be null) has a build of runs that build.
    std::optional<base::Error>
    loadRouterEntries(IRouter& router, const std::vector<RouteLoad>& routes, const IRouter* source) const;
    void loadTesterEntries(ITester& tester, const std::vector<StoredEntry>& stored) const;

    // Under the exclusive lock, with at least one worker: one handle per worker
    // on one build, or the build's failure.
    std::variant<std::vector<std::unique_ptr<Environment>>, std::string>
    buildForEachWorker(const cm::store::NamespaceId& namespaceId) const;
    template<typename Step>
    std::optional<base::Error> forEachRouterWorker(Step&& step) const;

    std::optional<base::Error> dumpRouterTable() const;
    std::optional<base::Error> dumpTesterTable() const;
    std::optional<base::Error> saveConfig(const base::Name& table, const json::Json& document) const;

    std::optional<base::Error> checkTestRun(const std::shared_ptr<json::Json>& event,
                                            const test::Options& options) const;
    // Queues the request and wakes a production worker when the queue is empty.
    bool queueTest(test::TestRequest&& request, const std::string& environmentName);

    std::list<RouterWorkerPtr> m_routerWorkers;
    std::shared_ptr<IWorker<ITester>> m_testerWorker;
    mutable std::shared_mutex m_mutex;
    std::atomic<bool> m_shutdown {false};
    std::size_t m_targetPoolSize {1};

    // Kept to the end so that late posts never race their release.
    std::shared_ptr<fastqueue::IQueue<IngestEvent>> m_prodQueue;
    std::shared_ptr<fastqueue::IQueue<test::TestRequest>> m_testQueue;
    std::shared_ptr<EnvironmentBuilder> m_environmentBuilder;
    std::function<RouterWorkerPtr()> m_routerWorkerFactory;

    std::atomic<bool> m_contended {false};
    std::atomic<std::int64_t> m_contentionStart {0};
    portald::common::LogThrottle m_contentionReports {CONTENTION_REPORT_NS};
    std::atomic<std::uint64_t> m_contentionDrops {0};
    std::shared_ptr<fastmetrics::ICounter> m_droppedEvents;

    std::weak_ptr<store::IStore> m_store;
    base::Name m_testerTable;
    base::Name m_routerTable;
    std::int64_t m_testTimeout;
    std::shared_ptr<raweventindexer::IRawEventIndexer> m_rawEventIndexer;
    portald::common::SteadyClock m_clock;
    std::shared_ptr<fastmetrics::SlidingWindowRate> m_epsRate;
};
} // namespace router
