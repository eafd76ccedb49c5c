// TaskManagerFacade: the module's store, registry, executor, scheduler and servers built,
// started and taken down in order.
#include "taskManagerFacade.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <job_registry/builtinTypes.hpp>
#include <job_registry/localHandlers.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <kelto_paths/kelto_paths.h>

#include "moduleLogFns.hpp"

namespace job_registry
{
namespace
{
std::int64_t orDefault(std::int32_t value, std::int64_t fallback)
{
    return value < 1 ? fallback : value;
}

std::string textOf(const char* field, std::size_t size)
{
    return std::string(field, std::find(field, field + size, '\0'));
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& name : names)
    {
        out += out.empty() ? name : ", " + name;
    }
    return out;
}
} // namespace

TaskManagerFacade::~TaskManagerFacade()
{
    std::lock_guard lock(m_lock);
    stopLocked();
}

std::int32_t TaskManagerFacade::executorWorkers(std::int32_t configured, unsigned hardwareThreads)
{
    if (configured >= 1)
    {
        return configured;
    }
    if (hardwareThreads == 0)
    {
        return 4;
    }
    return static_cast<std::int32_t>(std::clamp(hardwareThreads, 2U, 8U));
}

std::int32_t TaskManagerFacade::upgradeWorkers(std::int32_t configured, unsigned hardwareThreads)
{
    if (configured >= 1)
    {
        return configured;
    }
    if (hardwareThreads == 0)
    {
        return 1;
    }
    return static_cast<std::int32_t>(std::clamp(hardwareThreads / 2, 1U, 4U));
}

void TaskManagerFacade::start(const job_registry_config_t& config, const job_registry_host_ops_t& ops)
{
    std::lock_guard lock(m_lock);
    if (m_running)
    {
        Log::warning(moduleLogFn(), "Ignoring a second start request; the module is already running.", KELTO_LOG_SITE);
        return;
    }
    try
    {
        startLocked(config, ops);
    }
    catch (...)
    {
        teardownLocked();
        throw;
    }
}

void TaskManagerFacade::stop()
{
    std::lock_guard lock(m_lock);
    stopLocked();
}

void TaskManagerFacade::stopLocked()
{
    if (!m_running)
    {
        return;
    }
    teardownLocked();
    m_running = false;
    Log::info(moduleLogFn(), "Task manager stopped.", KELTO_LOG_SITE);
}

void TaskManagerFacade::startLocked(const job_registry_config_t& config, const job_registry_host_ops_t& ops)
{
    m_hostOps = std::make_unique<host::CHostOps>(ops);
    if (const auto missing = m_hostOps->missingOperations(); !missing.empty())
    {
        Log::warning(moduleLogFn(),
                     "stationd did not supply these operations: %s. The work that needs them will be skipped.",
                     KELTO_LOG_SITE,
                     joined(missing).c_str());
    }

    const auto databasePath = textOf(config.tasks_db, sizeof(config.tasks_db));
    storage::SqliteTaskStore::Options storeOptions;
    storeOptions.path = databasePath;
    storeOptions.commitWindowMs = 20;
    m_store = std::make_unique<storage::SqliteTaskStore>(storeOptions);

    const auto local = handlers::makeLocalConfig(config);
    m_registry = std::make_unique<registry::TaskRegistry>(registry::buildBuiltinRegistry(config, *m_hostOps, local));

    m_metricsRegistry = std::make_shared<kelto::metrics::Manager>();
    m_taskMetrics = std::make_shared<metrics::TaskMetrics>(m_metricsRegistry, m_registry->typeNames());

    const auto claimGrace = orDefault(config.manager_task_claim_grace, 30);
    execution::Executor::Options executorOptions;
    executorOptions.workers = executorWorkers(config.manager_task_executor_threads, std::thread::hardware_concurrency());
    executorOptions.claimGrace = claimGrace;
    m_executor = std::make_unique<execution::Executor>(*m_store, *m_registry, executorOptions, m_taskMetrics);

    const bool sizeRotation = registry::sizeRotationEnabled(config);
    if (sizeRotation)
    {
        m_executor->registerPeriodicAction(registry::makeSizeRotationAction(*m_hostOps, local));
    }

    execution::Sweeper::Options sweeperOptions;
    sweeperOptions.claimGrace = claimGrace;
    sweeperOptions.watchdogGrace = 30;
    m_sweeper = std::make_unique<execution::Sweeper>(*m_store, *m_registry, *m_executor, sweeperOptions, m_taskMetrics);

    schedule::Scheduler::Options schedulerOptions;
    schedulerOptions.pollInterval = orDefault(config.manager_task_poll_interval, 60);
    schedulerOptions.sweepInterval = orDefault(config.manager_task_sweep_interval, 60);
    schedulerOptions.retentionInterval = orDefault(config.cleanup_interval, 300);
    schedulerOptions.sizeCheckInterval = 60;
    schedulerOptions.sizeCheckEnabled = sizeRotation;
    schedulerOptions.taskTtl = orDefault(config.task_ttl, 3600);
    schedulerOptions.agentTaskRetention = 86400;
    schedulerOptions.retentionDays = static_cast<std::int32_t>(orDefault(config.manager_task_retention_days, 7));
    schedulerOptions.deadLetterRetentionDays =
        static_cast<std::int32_t>(orDefault(config.manager_task_dead_letter_retention_days, 30));
    schedulerOptions.historyPerSchedule =
        static_cast<std::int32_t>(orDefault(config.manager_task_history_per_schedule, 20));
    schedulerOptions.maxRows = static_cast<std::int32_t>(orDefault(config.manager_task_max_rows, 100000));
    m_scheduler = std::make_unique<schedule::Scheduler>(*m_store,
                                                        *m_executor,
                                                        *m_sweeper,
                                                        *m_hostOps,
                                                        registry::buildBuiltinSchedules(config),
                                                        schedulerOptions,
                                                        m_taskMetrics);

    m_pendingCache = std::make_unique<cache::PendingCache>();
    m_apiHandlers = std::make_unique<http::ApiHandlers>(
        *m_store,
        *m_registry,
        *m_pendingCache,
        [this](const std::string& type)
        {
            m_executor->notify(type);
            m_scheduler->wake();
        },
        m_taskMetrics,
        static_cast<std::int32_t>(orDefault(config.max_payload_bytes, 1048576)),
        static_cast<std::int32_t>(orDefault(config.max_tasks_per_poll, 100)));

    m_executor->start();
    m_scheduler->start();
    buildUpgradeSubsystem(config);

    http::HttpServer::Options serverOptions;
    serverOptions.socketPath = textOf(config.task_socket, sizeof(config.task_socket));
    serverOptions.ioThreads = static_cast<std::int32_t>(orDefault(config.manager_task_io_threads, 2));
    serverOptions.bodyFloor = 8388608;
    serverOptions.routeBodyCap =
        config.max_payload_bytes < 1 ? 1114112 : static_cast<std::uint64_t>(config.max_payload_bytes) + 65536;
    m_httpServer = std::make_unique<http::HttpServer>(*m_apiHandlers, serverOptions);
    m_httpServer->setMetricsRegistry(m_metricsRegistry);
    m_httpServer->setUpgradeApi(m_upgradeApi.get());
    m_httpServer->start();
    m_httpServer->registerDiagnostics(*m_taskMetrics);
    registerQueueMetrics();

    m_running = true;
    Log::info(moduleLogFn(),
              "Task manager started: %d executor workers, database '%s'",
              KELTO_LOG_SITE,
              executorOptions.workers,
              databasePath.c_str());
}

void TaskManagerFacade::registerQueueMetrics()
{
    for (const auto& type : m_registry->typeNames())
    {
        m_taskMetrics->registerPull(
            "job_registry.queue.pending." + type,
            [this, type]() -> std::uint64_t
            {
                if (!m_store)
                {
                    return 0;
                }
                try
                {
                    return static_cast<std::uint64_t>(std::max<std::int64_t>(
                        m_store->countManagerTasks(type, TaskStatus::Pending), 0));
                }
                catch (const std::exception&)
                {
                    return 0;
                }
            },
            "Pending manager tasks of type " + type,
            "tasks");
    }
    m_taskMetrics->registerPull(
        "job_registry.agent_tasks.empty_cache_entries",
        [this]() -> std::uint64_t { return m_pendingCache ? m_pendingCache->size() : 0; },
        "Agents known to have no pending agent tasks",
        "agents");
}

void TaskManagerFacade::buildUpgradeSubsystem(const job_registry_config_t& config)
{
    const auto version = textOf(config.manager_version, sizeof(config.manager_version));
    upgrade::HttpKpkRepository::Options repositoryOptions;
    repositoryOptions.versionsTimeoutMs = 20000;
    repositoryOptions.downloadTimeoutMs = orDefault(config.upgrade_download_timeout, 45000);
    repositoryOptions.maxKpkBytes = 536870912;
    repositoryOptions.userAgent = upgrade::HttpKpkRepository::userAgentFor(version);
    m_repository = std::make_unique<upgrade::HttpKpkRepository>(repositoryOptions);
    if (!m_repository->hasCaBundle())
    {
        Log::warning(moduleLogFn(),
                     "No CA bundle was found on this host. HTTPS requests to the KPK repository will fail; agent upgrades "
                     "over https are unavailable until one is installed.",
                     KELTO_LOG_SITE);
    }
    const auto repository = textOf(config.kpk_repository, sizeof(config.kpk_repository));
    if (repository.size() >= 7 && std::equal(repository.begin(), repository.begin() + 7, "http://",
                                             [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    {
        Log::warning(moduleLogFn(),
                     "The KPK repository is configured over plain http; its packages are checked only against the "
                     "digests the same repository lists.",
                     KELTO_LOG_SITE);
    }
    auto directory = textOf(config.upgrade_dir, sizeof(config.upgrade_dir));
    if (directory.empty())
    {
        directory = KELTO_UPGRADE_DIR "/";
    }
    m_packageCache = std::make_unique<upgrade::KpkCache>(
        *m_repository,
        upgrade::KpkCache::Options {directory,
                                    static_cast<std::int32_t>(orDefault(config.upgrade_download_attempts, 3)),
                                    1000,
                                    static_cast<std::int32_t>(orDefault(config.upgrade_max_concurrent_downloads, 2))});
    const std::int64_t ttl = config.upgrade_versions_ttl < 0 ? 0 : orDefault(config.upgrade_versions_ttl, 300);
    m_versionsCache = std::make_unique<upgrade::VersionsCache>(*m_repository, ttl);
    m_orchestrator = std::make_unique<upgrade::UpgradeOrchestrator>(
        *m_hostOps,
        *m_store,
        *m_pendingCache,
        *m_packageCache,
        *m_versionsCache,
        upgrade::UpgradeOrchestrator::Options {repository,
                                               version,
                                               directory,
                                               orDefault(config.upgrade_batch_deadline, 180),
                                               orDefault(config.upgrade_max_agents, 500),
                                               5});
    const upgrade::PortaldSettings settings {
        config.remote_read != 0, config.legacy_enabled != 0, config.verification_mode};
    m_upgradeService = std::make_unique<upgrade::UpgradeService>(
        *m_orchestrator,
        [settings] { return settings; },
        upgrade::UpgradeService::Options {
            upgradeWorkers(config.upgrade_workers, std::thread::hardware_concurrency()),
            static_cast<std::uint64_t>(orDefault(config.upgrade_queue_depth, 8))});
    m_upgradeService->start();
    m_upgradeApi = std::make_unique<upgrade::UpgradeApi>(
        *m_upgradeService,
        portald::common::systemNow,
        config.upgrade_enabled != 0);
    if (config.upgrade_enabled == 0)
    {
        Log::info(moduleLogFn(),
                  "Agent upgrades are disabled by configuration; the upgrade routes will refuse every request.",
                  KELTO_LOG_SITE);
    }
    registerUpgradeMetrics();
}

void TaskManagerFacade::registerUpgradeMetrics()
{
    m_taskMetrics->registerPull(
        "job_registry.upgrade.queue_depth",
        [this]() -> std::uint64_t { return m_upgradeService ? m_upgradeService->queueDepth() : 0; },
        "Upgrade batches waiting for a worker",
        "batches");
    m_taskMetrics->registerPull(
        "job_registry.upgrade.batches_shed",
        [this]() -> std::uint64_t { return m_upgradeService ? m_upgradeService->shedCount() : 0; },
        "Upgrade requests refused because the queue was full",
        "requests");
    m_taskMetrics->registerPull(
        "job_registry.upgrade.kpk_downloads",
        [this]() -> std::uint64_t { return m_packageCache ? m_packageCache->downloadCount() : 0; },
        "KPK downloads performed",
        "downloads");
    m_taskMetrics->registerPull(
        "job_registry.upgrade.kpk_cache_hits",
        [this]() -> std::uint64_t { return m_packageCache ? m_packageCache->memoHitCount() : 0; },
        "Upgrade requests answered from an already-verified KPK",
        "requests");
    m_taskMetrics->registerPull(
        "job_registry.upgrade.versions_fetches",
        [this]() -> std::uint64_t { return m_versionsCache ? m_versionsCache->fetchCount() : 0; },
        "Repository `versions` files fetched",
        "requests");
    m_taskMetrics->registerPull(
        "job_registry.upgrade.versions_cache_hits",
        [this]() -> std::uint64_t { return m_versionsCache ? m_versionsCache->hitCount() : 0; },
        "Repository `versions` lookups answered from cache",
        "requests");
}

void TaskManagerFacade::teardownLocked()
{
    if (m_httpServer)
    {
        m_httpServer->stopAccepting();
    }
    if (m_repository)
    {
        m_repository->requestStop();
    }
    if (m_upgradeService)
    {
        m_upgradeService->stop();
    }
    if (m_scheduler)
    {
        m_scheduler->stop();
    }
    if (m_executor)
    {
        m_executor->stop();
    }
    if (m_store)
    {
        // A failed flush loses at most the last window's writes; the rest of the teardown still has to run.
        try
        {
            m_store->flushWrites();
        }
        catch (const std::exception& e)
        {
            Log::error(moduleLogFn(), "Could not flush the tasks database at stop: %s", KELTO_LOG_SITE, e.what());
        }
    }
    if (m_httpServer)
    {
        m_httpServer->stop();
        m_httpServer.reset();
    }
    m_upgradeApi.reset();
    m_upgradeService.reset();
    m_orchestrator.reset();
    m_versionsCache.reset();
    m_packageCache.reset();
    m_repository.reset();
    m_apiHandlers.reset();
    m_pendingCache.reset();
    m_scheduler.reset();
    m_sweeper.reset();
    m_executor.reset();
    m_registry.reset();
    m_store.reset();
    m_taskMetrics.reset();
    m_metricsRegistry.reset();
    m_hostOps.reset();
}

} // namespace job_registry
