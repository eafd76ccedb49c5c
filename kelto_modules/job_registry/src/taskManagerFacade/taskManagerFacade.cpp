#include "taskManagerFacade.hpp"

#include <algorithm>
#include <thread>

#include <job_registry/builtinTypes.hpp>
#include <job_registry/localHandlers.hpp>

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

    http::HttpServer::Options serverOptions;
    serverOptions.socketPath = textOf(config.task_socket, sizeof(config.task_socket));
    serverOptions.ioThreads = static_cast<std::int32_t>(orDefault(config.manager_task_io_threads, 2));
    serverOptions.bodyFloor = 8388608;
    serverOptions.routeBodyCap =
        config.max_payload_bytes < 1 ? 1114112 : static_cast<std::uint64_t>(config.max_payload_bytes) + 65536;
    m_httpServer = std::make_unique<http::HttpServer>(*m_apiHandlers, serverOptions);
    m_httpServer->setMetricsRegistry(m_metricsRegistry);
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

void TaskManagerFacade::teardownLocked()
{
    if (m_httpServer)
    {
        m_httpServer->stopAccepting();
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
