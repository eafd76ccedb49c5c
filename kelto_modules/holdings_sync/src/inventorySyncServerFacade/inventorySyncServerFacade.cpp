// InventorySyncServerFacade: the start worker's stages, retries, report rule and stop.
#include <holdings_sync/inventorySyncServerFacade.hpp>

#include <chrono>
#include <cstring>

#include <kelto_paths/kelto_paths.h>
#include <metrics/manager.hpp>
#include <uds_http_server/socketPathCheck.hpp>

#include <holdings_sync/clusterIdentity.hpp>
#include <holdings_sync/cpuSizing.hpp>
#include <holdings_sync/indexerConfig.hpp>
#include <holdings_sync/serverConfig.hpp>

#include "inventorySyncServerFacade/moduleLogTag.hpp"
#include "inventorySyncServerFacade/productionFactories.hpp"
#include "vd/flawScannerLibrary.hpp"

namespace invsync
{
namespace
{

constexpr int kRetrySeconds = 60;
// A socket that could not be bound, as when a crowd holds every descriptor, is tried again each
// second: the server answers soon after they come back. Its warning comes once an hour.
constexpr int kBindRetrySeconds = 1;
constexpr int kBindFailuresPerWarning = 3600;
constexpr int64_t kPauseTimeoutSeconds = 30;

const char* stageName(InventorySyncServerFacade::FailureStage stage)
{
    using Stage = InventorySyncServerFacade::FailureStage;
    switch (stage)
    {
        case Stage::ModuleConfiguration: return "module configuration";
        case Stage::IndexerSession: return "indexer session";
        case Stage::SyncIndexerConnector: return "sync indexer connector";
        case Stage::AsyncIndexerConnector: return "async indexer connector";
        case Stage::SyncPipeline: return "sync pipeline";
        case Stage::VdScanLane: return "VD scan lane";
        case Stage::UdsSocket: return "UDS socket";
    }
    return "unknown stage";
}

const char* stageHint(InventorySyncServerFacade::FailureStage stage)
{
    using Stage = InventorySyncServerFacade::FailureStage;
    switch (stage)
    {
        case Stage::ModuleConfiguration: return "the 'kelto_modules.holdings_sync_*' settings";
        case Stage::IndexerSession: return "indexer.hosts and indexer.ssl.* in " KELTO_MANAGER_CONF;
        case Stage::SyncIndexerConnector: return "the 'holdings_sync_indexer_sync_*' settings";
        case Stage::AsyncIndexerConnector: return "the 'holdings_sync_indexer_async_*' settings";
        case Stage::SyncPipeline: return "the 'holdings_sync_sync_*' and 'holdings_sync_indexer_sync_*' settings";
        case Stage::VdScanLane: return "the 'holdings_sync_vd_*' and 'holdings_sync_indexer_sync_*' settings";
        default: return "the module configuration";
    }
}

} // namespace

InventorySyncServerFacade::InventorySyncServerFacade(Factories factories)
    : m_factories(std::move(factories))
    , m_metrics(std::make_shared<kelto::metrics::Manager>())
{
}

InventorySyncServerFacade::InventorySyncServerFacade()
    : InventorySyncServerFacade(productionFactories())
{
}

InventorySyncServerFacade::~InventorySyncServerFacade()
{
    // A host that exits (or unloads the module) without its stop: the worker must not outlive its facade.
    try
    {
        stop();
    }
    catch (...)
    {
    }
}

void InventorySyncServerFacade::TEST_updateFactories(const std::function<void(Factories&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(m_factories);
}

bool InventorySyncServerFacade::start(const Log::LogFunction& logFunction,
                                      const holdings_sync_config_t& config,
                                      nlohmann::json indexer)
{
    std::lock_guard lock(m_mutex);
    if (!Log::hasLogFunction() && logFunction)
    {
        Log::assignLogFunction(logFunction);
        Log::routeLogHook(moduleLogFn());
    }
    if (m_started)
    {
        Log::warning(moduleLogFn(), "inventory sync server already started, ignoring start request.", KELTO_LOG_SITE);
        return true;
    }
    const auto serverConfig = buildServerConfig(config);
    std::string reason;
    if (!kelto::uds_http::socketPathIsUsable(serverConfig.socketPath, reason))
    {
        Log::error(moduleLogFn(),
                   "The inventory sync server cannot use its socket path '%s': %s. This path is fixed, not "
                   "configurable.",
                   KELTO_LOG_SITE,
                   serverConfig.socketPath.c_str(),
                   reason.c_str());
        return false;
    }
    m_record = config;
    m_record.indexer_config = nullptr;
    m_indexer = std::move(indexer);
    m_logFunction = logFunction;
    m_stopping = false;
    ++m_generation;
    m_failedAttempts = 0;
    m_bindFailures = 0;
    m_availabilityObserved = false;

    const std::string cluster(m_record.cluster_name, strnlen(m_record.cluster_name, sizeof m_record.cluster_name));
    Log::info(moduleLogFn(), "Starting inventory sync server (cluster='%s').", KELTO_LOG_SITE, cluster.c_str());
    const int flushInterval = m_record.indexer_sync_flush_interval_seconds;
    if (flushInterval > 0 && flushInterval != 20)
    {
        Log::warning(moduleLogFn(),
                     "'kelto_modules.holdings_sync_indexer_sync_flush_interval_seconds' (%d) has no effect and is "
                     "slated for removal: the ingestion workers own every flush, so the connector's periodic flush "
                     "is always disabled.",
                     KELTO_LOG_SITE,
                     flushInterval);
    }
    try
    {
        m_worker = std::thread([this] { run(); });
    }
    catch (const std::exception& e)
    {
        Log::error(moduleLogFn(),
                   "Could not launch the inventory sync server worker thread: %s.",
                   KELTO_LOG_SITE,
                   e.what());
        throw;
    }
    m_started = true;
    return true;
}

void InventorySyncServerFacade::run()
{
    try
    {
        runLoop();
    }
    catch (const std::exception& e)
    {
        Log::error(moduleLogFn(),
                   "The inventory sync server worker thread stopped on an unexpected exception: %s.",
                   KELTO_LOG_SITE,
                   e.what());
    }
    catch (...)
    {
        Log::error(moduleLogFn(),
                   "The inventory sync server worker thread stopped on a non-standard exception.",
                   KELTO_LOG_SITE);
    }
}

void InventorySyncServerFacade::runLoop()
{
    Log::info(moduleLogFn(), "inventory sync server worker thread running.", KELTO_LOG_SITE);
    while (true)
    {
        tryStartHttpServer();
        logIndexerHealthTransition();
        std::unique_lock lock(m_waitMutex);
        if (m_stopping)
        {
            break;
        }
        Log::debug(moduleLogFn(), "inventory sync server heartbeat.", KELTO_LOG_SITE);
        const int wait = m_bindFailures > 0 ? kBindRetrySeconds : kRetrySeconds;
        m_wake.wait_for(lock, std::chrono::seconds(wait), [&] { return m_stopping.load(); });
        if (m_stopping)
        {
            break;
        }
    }
    Log::info(moduleLogFn(), "inventory sync server worker thread finished.", KELTO_LOG_SITE);
}

template <typename Component, typename Builder>
bool InventorySyncServerFacade::buildAndPublish(std::shared_ptr<Component>& slot,
                                                FailureStage stage,
                                                uint64_t generation,
                                                Builder builder)
{
    std::shared_ptr<Component> built;
    try
    {
        built = builder();
    }
    catch (const std::exception& e)
    {
        reportFailedStart(stage, e.what());
        return false;
    }
    catch (...)
    {
        reportFailedStart(stage, "non-standard exception");
        return false;
    }
    if (!built)
    {
        reportFailedStart(stage, "the factory returned nothing");
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_stopping || generation != m_generation)
    {
        return false;
    }
    slot = std::move(built);
    return true;
}

// What one start attempt reads under the main lock, so the building runs without it.
struct InventorySyncServerFacade::StartPlan
{
    uint64_t generation {0};
    kelto::uds_http::UdsHttpServerConfig serverConfig;
    bool needSession {false};
    bool needSync {false};
    bool needAsync {false};
    bool needPipeline {false};
    bool needLane {false};
    std::shared_ptr<vd::AgentInFlightRegistry> registry;
    vd::VdScanLaneConfig laneConfig;
    sync::SyncPipelineConfig pipelineConfig;
    size_t pipelineWorkers {1};
    Factories factories;
    bool scannerEnabled {false};
    common::ClusterIdentity identity;
    nlohmann::json sessionConfig;
    nlohmann::json syncConfig;
    nlohmann::json asyncConfig;
    Log::LogFunction logFunction;
};

void InventorySyncServerFacade::tryStartHttpServer()
{
    std::lock_guard attempt(m_attemptMutex);
    StartPlan plan;
    try
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_server)
        {
            return;
        }
        planStartLocked(plan);
    }
    catch (const std::exception& e)
    {
        reportFailedStart(FailureStage::ModuleConfiguration, e.what());
        return;
    }
    catch (...)
    {
        reportFailedStart(FailureStage::ModuleConfiguration, "non-standard exception");
        return;
    }
    const auto session = buildIndexerClients(plan);
    if (!session)
    {
        return;
    }
    std::shared_ptr<vd::IVdScanner> scanner;
    if (!buildWorkers(plan, *session, scanner))
    {
        return;
    }
    openServer(plan, scanner);
}

void InventorySyncServerFacade::planStartLocked(StartPlan& plan)
{
    plan.generation = m_generation;
    plan.serverConfig = buildServerConfig(m_record);
    m_socketPath = plan.serverConfig.socketPath;
    plan.needSession = !m_session;
    plan.needSync = !m_syncConnector;
    plan.needAsync = !m_asyncConnector;
    plan.needPipeline = !m_pipeline;
    plan.needLane = !m_lane;
    if (!m_registry)
    {
        m_registry = std::make_shared<vd::AgentInFlightRegistry>();
    }
    plan.registry = m_registry;

    const size_t half = halfCpuCount(availableCpus());
    auto& lane = plan.laneConfig;
    lane.workers = m_record.vd_workers > 0 ? static_cast<uint64_t>(m_record.vd_workers) : half;
    lane.queueSlots = m_record.vd_scan_queue_slots > 0 ? static_cast<uint64_t>(m_record.vd_scan_queue_slots) : 0;
    lane.retryAfterSeconds = m_record.vd_feed_retry_after_seconds > 0 ? m_record.vd_feed_retry_after_seconds : 10;
    auto& pipeline = plan.pipelineConfig;
    pipeline.maxQueueBytes = m_record.sync_queue_bytes > 0 ? static_cast<uint64_t>(m_record.sync_queue_bytes) : 67108864;
    pipeline.maxBulkBytes =
        m_record.indexer_sync_max_bulk_size > 0 ? static_cast<uint64_t>(m_record.indexer_sync_max_bulk_size) : 10485760;
    pipeline.sessionQueryBatchSize = m_record.session_query_batch_size;
    pipeline.retryAfterSeconds =
        m_record.indexer_sync_max_retry_duration_seconds > 0 ? m_record.indexer_sync_max_retry_duration_seconds : 15;
    plan.pipelineWorkers = m_record.sync_workers > 0 ? static_cast<size_t>(m_record.sync_workers) : half;

    plan.factories = m_factories;
    plan.scannerEnabled = m_record.vd_configured_enabled;
    plan.identity = common::buildClusterIdentity(m_record);
    if (plan.needSession || plan.needSync || plan.needAsync || plan.needPipeline || plan.needLane)
    {
        Log::debug(moduleLogFn(), "%s", KELTO_LOG_SITE, indexer::indexerSummary(m_indexer).c_str());
    }
    plan.sessionConfig = indexer::buildSessionConfig(m_indexer, m_record);
    plan.syncConfig = indexer::buildSyncConnectorConfig(m_indexer, m_record);
    plan.asyncConfig = indexer::buildAsyncConnectorConfig(m_indexer, m_record);
    plan.logFunction = m_logFunction;
}

std::shared_ptr<indexer::IIndexerSession> InventorySyncServerFacade::buildIndexerClients(const StartPlan& plan)
{
    const auto& factories = plan.factories;
    const Logger indexerLogger {"kelto-manager-stationd:inventory-sync-server:indexer", plan.logFunction};
    const Logger syncLogger {"kelto-manager-stationd:inventory-sync-server:sync", plan.logFunction};
    const Logger asyncLogger {"kelto-manager-stationd:inventory-sync-server:async", plan.logFunction};

    if (plan.needSession &&
        !buildAndPublish(m_session,
                         FailureStage::IndexerSession,
                         plan.generation,
                         [&]() -> std::shared_ptr<indexer::IIndexerSession>
                         { return factories.session(plan.sessionConfig, indexerLogger); }))
    {
        return nullptr;
    }
    std::shared_ptr<indexer::IIndexerSession> session;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || plan.generation != m_generation || !m_session)
        {
            return nullptr;
        }
        session = m_session;
    }
    if (plan.needSync &&
        !buildAndPublish(m_syncConnector,
                         FailureStage::SyncIndexerConnector,
                         plan.generation,
                         [&]() -> std::shared_ptr<indexer::IIndexerConnectorSync>
                         { return factories.syncConnector(plan.syncConfig, *session, syncLogger); }))
    {
        return nullptr;
    }
    if (plan.needAsync &&
        !buildAndPublish(m_asyncConnector,
                         FailureStage::AsyncIndexerConnector,
                         plan.generation,
                         [&]() -> std::shared_ptr<indexer::IIndexerConnectorAsync>
                         { return factories.asyncConnector(plan.asyncConfig, *session, asyncLogger); }))
    {
        return nullptr;
    }
    return session;
}

bool InventorySyncServerFacade::buildWorkers(const StartPlan& plan,
                                             indexer::IIndexerSession& session,
                                             std::shared_ptr<vd::IVdScanner>& scanner)
{
    const auto& factories = plan.factories;
    const Logger syncLogger {"kelto-manager-stationd:inventory-sync-server:sync", plan.logFunction};
    // Every further connector must be usable: the pipeline and the lane hand them to workers.
    const auto moreConnectors = [&](size_t count)
    {
        std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> connectors;
        for (size_t i = 0; i < count; ++i)
        {
            std::shared_ptr<indexer::IIndexerConnectorSync> connector =
                factories.syncConnector(plan.syncConfig, session, syncLogger);
            if (!connector)
            {
                return std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> {};
            }
            connectors.push_back(std::move(connector));
        }
        return connectors;
    };
    if (plan.needPipeline &&
        !buildAndPublish(m_pipeline,
                         FailureStage::SyncPipeline,
                         plan.generation,
                         [&]() -> std::shared_ptr<sync::SyncPipeline>
                         {
                             std::shared_ptr<indexer::IIndexerConnectorSync> shared;
                             {
                                 std::lock_guard lock(m_mutex);
                                 if (m_stopping || plan.generation != m_generation)
                                 {
                                     throw std::runtime_error("the module is stopping");
                                 }
                                 shared = m_syncConnector;
                             }
                             auto connectors = moreConnectors(plan.pipelineWorkers - 1);
                             if (connectors.size() != plan.pipelineWorkers - 1)
                             {
                                 return nullptr;
                             }
                             connectors.insert(connectors.begin(), shared);
                             return std::make_shared<sync::SyncPipeline>(plan.pipelineConfig,
                                                                         std::move(connectors),
                                                                         plan.identity.clusterName,
                                                                         plan.registry,
                                                                         m_metrics);
                         }))
    {
        return false;
    }
    return !plan.needLane
           || buildAndPublish(m_lane,
                              FailureStage::VdScanLane,
                              plan.generation,
                              [&]() -> std::shared_ptr<vd::VdScanLane>
                              {
                                  scanner = factories.scanner(plan.scannerEnabled);
                                  auto connectors = moreConnectors(plan.laneConfig.workers);
                                  if (!scanner || connectors.size() != plan.laneConfig.workers)
                                  {
                                      return nullptr;
                                  }
                                  return std::make_shared<vd::VdScanLane>(plan.laneConfig,
                                                                          scanner,
                                                                          std::move(connectors),
                                                                          plan.registry,
                                                                          plan.identity.clusterName,
                                                                          m_metrics);
                              });
}

void InventorySyncServerFacade::openServer(const StartPlan& plan, const std::shared_ptr<vd::IVdScanner>& scanner)
{
    std::lock_guard lock(m_mutex);
    if (!m_stopping && plan.generation == m_generation && m_lane)
    {
        if (scanner)
        {
            m_scanner = scanner;
        }
        if (!m_coordinator)
        {
            m_coordinator = std::make_shared<vd::ServerScanCoordinator>(plan.registry, kPauseTimeoutSeconds);
            vd::flawScanner().coordinators->add(m_coordinator);
        }
    }
    if (m_stopping || m_server || plan.generation != m_generation)
    {
        return;
    }
    try
    {
        startHttpServer(plan.serverConfig);
        if (m_failedAttempts > 0)
        {
            Log::info(moduleLogFn(),
                      "inventory sync server started after %d failed attempt(s).",
                      KELTO_LOG_SITE,
                      m_failedAttempts);
            m_failedAttempts = 0;
        }
        m_bindFailures = 0;
    }
    catch (const std::exception& e)
    {
        m_server.reset();
        reportFailedStart(FailureStage::UdsSocket, e.what());
    }
    catch (...)
    {
        m_server.reset();
        reportFailedStart(FailureStage::UdsSocket, "non-standard exception");
    }
}

void InventorySyncServerFacade::reportFailedStart(FailureStage stage, const char* reason)
{
    const int attempts = ++m_failedAttempts;
    const int bindFailures = stage == FailureStage::UdsSocket ? ++m_bindFailures : (m_bindFailures = 0);
    if (attempts == 1 && stage == FailureStage::UdsSocket)
    {
        Log::error(moduleLogFn(),
                   "The inventory sync server could not bind '%s': %s. That path is fixed, not configurable; check "
                   "that its parent directory exists and is writable. Retrying every second.",
                   KELTO_LOG_SITE,
                   m_socketPath.c_str(),
                   reason);
    }
    else if (bindFailures > 0 && bindFailures % kBindFailuresPerWarning == 0)
    {
        Log::warning(moduleLogFn(),
                     "The inventory sync server still could not bind '%s' after %d attempt(s) (~%d hour(s)): %s",
                     KELTO_LOG_SITE,
                     m_socketPath.c_str(),
                     bindFailures,
                     bindFailures / kBindFailuresPerWarning,
                     reason);
    }
    else if (attempts == 1)
    {
        Log::error(moduleLogFn(),
                   "The inventory sync server could not start: the %s configuration is invalid (%s). Retrying every "
                   "%d s. Check %s.",
                   KELTO_LOG_SITE,
                   stageName(stage),
                   reason,
                   kRetrySeconds,
                   stageHint(stage));
    }
    else if (bindFailures == 0 && attempts % 60 == 0)
    {
        Log::warning(moduleLogFn(),
                     "The inventory sync server is still not running after %d attempt(s) (~%d minute(s)); currently "
                     "blocked on the %s: %s",
                     KELTO_LOG_SITE,
                     attempts,
                     attempts,
                     stageName(stage),
                     reason);
    }
    else
    {
        Log::debug(moduleLogFn(),
                   "inventory sync server start attempt %d failed on the %s: %s",
                   KELTO_LOG_SITE,
                   attempts,
                   stageName(stage),
                   reason);
    }
}

void InventorySyncServerFacade::logIndexerHealthTransition()
{
    try
    {
        std::shared_ptr<indexer::IIndexerConnectorAsync> connector;
        {
            std::lock_guard lock(m_mutex);
            connector = m_asyncConnector;
        }
        if (!connector)
        {
            return;
        }
        const bool available = connector->isAvailable();
        std::lock_guard lock(m_mutex);
        if (m_availabilityObserved && available == m_lastAvailable)
        {
            return;
        }
        m_availabilityObserved = true;
        m_lastAvailable = available;
        if (available)
        {
            Log::info(moduleLogFn(), "The indexer is reachable; inventory documents can be delivered.", KELTO_LOG_SITE);
        }
        else
        {
            Log::warning(moduleLogFn(),
                         "No configured indexer host is currently reachable. Documents will queue or be retried until "
                         "one comes back; checking again every %d s. Start the indexer, or point <indexer><hosts> of "
                         "kelto-manager.conf at it.",
                         KELTO_LOG_SITE,
                         kRetrySeconds);
        }
    }
    catch (...)
    {
    }
}

void InventorySyncServerFacade::stop()
{
    std::thread worker;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
        {
            return;
        }
        Log::info(moduleLogFn(), "Stopping inventory sync server.", KELTO_LOG_SITE);
        if (m_server)
        {
            m_server->stopAccepting();
        }
        if (m_coordinator)
        {
            vd::flawScanner().coordinators->remove(m_coordinator);
            m_coordinator.reset();
        }
        if (m_lane)
        {
            m_lane->stop();
            m_lane.reset();
        }
        m_scanner.reset();
        if (m_pipeline)
        {
            m_pipeline->stop();
            m_pipeline.reset();
        }
        m_registry.reset();
        m_asyncConnector.reset();
        m_syncConnector.reset();
        m_session.reset();
        m_server.reset();
        {
            std::lock_guard wait(m_waitMutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        worker = std::move(m_worker);
        m_started = false;
    }
    // The worker never calls stop and the move above hands it to one stop only: the join
    // cannot fail.
    worker.join();
    Log::info(moduleLogFn(), "inventory sync server stopped.", KELTO_LOG_SITE);
}

} // namespace invsync
