// InventorySyncServerFacade, everything the inventory sync module runs, built in stages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <metrics/iManager.hpp>
#include <module_log/moduleLog.hpp>
#include <nlohmann/json.hpp>
#include <uds_http_server/iUdsHttpServer.hpp>
#include <singleton/singleton.hpp>

#include <holdings_sync/agentInFlightRegistry.hpp>
#include <holdings_sync/holdingsSync.h>
#include <holdings_sync/iIndexerConnectorAsync.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>
#include <holdings_sync/iIndexerSession.hpp>
#include <holdings_sync/iVdScanner.hpp>
#include <holdings_sync/serverScanCoordinator.hpp>
#include <holdings_sync/syncPipeline.hpp>
#include <holdings_sync/vdScanLane.hpp>

namespace invsync
{

/// Owns everything the module runs. `start` launches one worker that builds the
/// components stage by stage and starts the HTTP server, retrying every 60 s from
/// the first missing stage; `stop` tears it all down and joins the worker. The module's
/// own instance (`instance()`) starts with the production factories.
class InventorySyncServerFacade : public Singleton<InventorySyncServerFacade>
{
public:
    enum class FailureStage : int32_t
    {
        ModuleConfiguration = 0,
        IndexerSession = 1,
        SyncIndexerConnector = 2,
        AsyncIndexerConnector = 3,
        SyncPipeline = 4,
        VdScanLane = 5,
        UdsSocket = 6
    };

    /// (log tag, log function) handed to the indexer session and connectors.
    using Logger = std::pair<std::string, Log::LogFunction>;
    using SessionFactory =
        std::function<std::unique_ptr<indexer::IIndexerSession>(const nlohmann::json&, const Logger&)>;
    using SyncConnectorFactory = std::function<std::unique_ptr<indexer::IIndexerConnectorSync>(
        const nlohmann::json&, const indexer::IIndexerSession&, const Logger&)>;
    using AsyncConnectorFactory = std::function<std::unique_ptr<indexer::IIndexerConnectorAsync>(
        const nlohmann::json&, const indexer::IIndexerSession&, const Logger&)>;
    using ScannerFactory = std::function<std::shared_ptr<vd::IVdScanner>(bool configuredEnabled)>;

    struct Factories
    {
        SessionFactory session;
        SyncConnectorFactory syncConnector;
        AsyncConnectorFactory asyncConnector;
        ScannerFactory scanner;
    };

    explicit InventorySyncServerFacade(Factories factories);
    /// Stops what still runs.
    ~InventorySyncServerFacade();

    InventorySyncServerFacade(const InventorySyncServerFacade&) = delete;
    InventorySyncServerFacade& operator=(const InventorySyncServerFacade&) = delete;

    /// False when the socket path is unusable; throws when the worker cannot be launched.
    bool start(const Log::LogFunction& logFunction, const holdings_sync_config_t& config, nlohmann::json indexer);
    /// Idempotent; returns once the worker has ended.
    void stop();

    /// One start attempt on the caller's thread.
    void tryStartHttpServer();
    /// One reachability probe of the async connector.
    void logIndexerHealthTransition();
    /// Changes some of the factories under the main lock; the next attempt uses them.
    void TEST_updateFactories(const std::function<void(Factories&)>& change);

    std::shared_ptr<kelto::metrics::IManager> metrics() const { return m_metrics; }

private:
    friend class Singleton<InventorySyncServerFacade>;
    InventorySyncServerFacade();

    void run();
    void runLoop();
    template <typename Component, typename Builder>
    bool buildAndPublish(std::shared_ptr<Component>& slot, FailureStage stage, uint64_t generation, Builder builder);
    // A start attempt's steps: what it reads under the lock, the indexer's clients, the
    // workers that hold them, then the server.
    struct StartPlan;
    void planStartLocked(StartPlan& plan);
    std::shared_ptr<indexer::IIndexerSession> buildIndexerClients(const StartPlan& plan);
    bool buildWorkers(const StartPlan& plan, indexer::IIndexerSession& session,
                      std::shared_ptr<vd::IVdScanner>& scanner);
    void openServer(const StartPlan& plan, const std::shared_ptr<vd::IVdScanner>& scanner);
    void reportFailedStart(FailureStage stage, const char* reason);
    void startHttpServer(const kelto::uds_http::UdsHttpServerConfig& config);
    void registerTransportDiagnostics();

    std::mutex m_mutex;
    std::mutex m_attemptMutex;
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    uint64_t m_generation {0};
    std::atomic<bool> m_stopping {false};
    bool m_started {false};
    int m_failedAttempts {0};
    // Consecutive attempts that failed to bind the socket; read by the worker between attempts.
    std::atomic<int> m_bindFailures {0};
    bool m_lastAvailable {false};
    bool m_availabilityObserved {false};
    std::thread m_worker;

    holdings_sync_config_t m_record {};
    std::string m_socketPath;
    nlohmann::json m_indexer = nlohmann::json::object();
    Log::LogFunction m_logFunction;
    Factories m_factories;

    std::shared_ptr<kelto::uds_http::IUdsHttpServer> m_server;
    std::shared_ptr<indexer::IIndexerSession> m_session;
    std::shared_ptr<indexer::IIndexerConnectorSync> m_syncConnector;
    std::shared_ptr<indexer::IIndexerConnectorAsync> m_asyncConnector;
    std::shared_ptr<sync::SyncPipeline> m_pipeline;
    std::shared_ptr<vd::AgentInFlightRegistry> m_registry;
    std::shared_ptr<vd::IVdScanner> m_scanner;
    std::shared_ptr<vd::VdScanLane> m_lane;
    std::shared_ptr<vd::ServerScanCoordinator> m_coordinator;
    std::shared_ptr<kelto::metrics::IManager> m_metrics;

    std::mutex m_diagnosticsMutex;
    std::weak_ptr<kelto::uds_http::IUdsHttpServer> m_diagnosedServer;
    bool m_diagnosticsRegistered {false};
};

} // namespace invsync
