// TaskManagerFacade, every component of the job registry module and their order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <metrics/manager.hpp>

#include <job_registry/executor.hpp>
#include <job_registry/hostOps.hpp>
#include <job_registry/jobRegistry.h>
#include <job_registry/pendingCache.hpp>
#include <job_registry/scheduler.hpp>
#include <job_registry/sqliteTaskStore.hpp>
#include <job_registry/sweeper.hpp>
#include <job_registry/taskMetrics.hpp>
#include <job_registry/taskRegistry.hpp>

#include "http/apiHandlers.hpp"
#include "http/httpServer.hpp"
#include "upgrade/kpkCache.hpp"
#include "upgrade/kpkRepository.hpp"
#include "upgrade/upgradeOrchestrator.hpp"
#include "upgrade/upgradeService.hpp"
#include "upgrade/versionsCache.hpp"

namespace job_registry
{

// Builds, wires, starts and takes down every component of the module, in fixed orders.
class TaskManagerFacade
{
public:
    TaskManagerFacade() = default;
    ~TaskManagerFacade();
    TaskManagerFacade(const TaskManagerFacade&) = delete;
    TaskManagerFacade& operator=(const TaskManagerFacade&) = delete;

    // Throws what the failed step threw, after taking down whatever was built.
    void start(const job_registry_config_t& config, const job_registry_host_ops_t& ops);
    void stop();

    // The rules of the module's defaults, for a host with the given hardware threads (0: unknown).
    static std::int32_t executorWorkers(std::int32_t configured, unsigned hardwareThreads);
    static std::int32_t upgradeWorkers(std::int32_t configured, unsigned hardwareThreads);

private:
    void startLocked(const job_registry_config_t& config, const job_registry_host_ops_t& ops);
    void teardownLocked();
    void stopLocked();
    void registerQueueMetrics();
    void buildUpgradeSubsystem(const job_registry_config_t& config);
    void registerUpgradeMetrics();

    std::mutex m_lock;
    bool m_running {false};
    std::unique_ptr<host::CHostOps> m_hostOps;
    std::shared_ptr<kelto::metrics::Manager> m_metricsRegistry;
    std::shared_ptr<metrics::TaskMetrics> m_taskMetrics;
    std::unique_ptr<storage::SqliteTaskStore> m_store;
    std::unique_ptr<registry::TaskRegistry> m_registry;
    std::unique_ptr<execution::Executor> m_executor;
    std::unique_ptr<execution::Sweeper> m_sweeper;
    std::unique_ptr<schedule::Scheduler> m_scheduler;
    std::unique_ptr<cache::PendingCache> m_pendingCache;
    std::unique_ptr<http::ApiHandlers> m_apiHandlers;
    std::unique_ptr<upgrade::HttpKpkRepository> m_repository;
    std::unique_ptr<upgrade::KpkCache> m_packageCache;
    std::unique_ptr<upgrade::VersionsCache> m_versionsCache;
    std::unique_ptr<upgrade::UpgradeOrchestrator> m_orchestrator;
    std::unique_ptr<upgrade::UpgradeService> m_upgradeService;
    std::unique_ptr<upgrade::UpgradeApi> m_upgradeApi;
    std::unique_ptr<http::HttpServer> m_httpServer;
};

} // namespace job_registry
