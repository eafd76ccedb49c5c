// VdScanLane, the vulnerability scans of agents' sessions and on-demand requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <metrics/iManager.hpp>

#include <holdings_sync/agentInFlightRegistry.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>
#include <holdings_sync/iVdScanner.hpp>
#include <holdings_sync/requestCounters.hpp>
#include <holdings_sync/sessionProcessor.hpp>
#include <holdings_sync/syncPipeline.hpp>

namespace invsync::vd
{

struct VdScanLaneConfig
{
    uint64_t workers {1};          ///< connectors the facade builds; the lane runs one worker per connector
    uint64_t queueSlots {0};       ///< 0: twice the connectors
    int64_t retryAfterSeconds {10}; ///< "Retry-After" while the feed is not ready
};

enum class EnqueueResult : int32_t
{
    Queued = 0,
    QueueFull = 1,
    Stopping = 2,
    AgentBusy = 3 ///< scan requests only: the agent is paused or held
};

/// Scans vulnerability-detection sessions before their inventory is indexed, and
/// runs on-demand scans, one agent at a time per the in-flight registry.
class VdScanLane
{
public:
    /// Throws std::invalid_argument without scanner, registry or connector.
    VdScanLane(VdScanLaneConfig config,
               std::shared_ptr<IVdScanner> scanner,
               std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> connectors,
               std::shared_ptr<AgentInFlightRegistry> registry,
               std::string clusterName,
               std::shared_ptr<kelto::metrics::IManager> manager);
    ~VdScanLane();

    VdScanLane(const VdScanLane&) = delete;
    VdScanLane& operator=(const VdScanLane&) = delete;

    /// Anything but Queued leaves the answer to the caller.
    EnqueueResult tryEnqueue(sync::SyncPipeline::Item item);

    /// Workers finish their item, queued items are answered 503; only the first call acts.
    void stop();

private:
    struct ListenerGuard
    {
        std::mutex mutex;
        bool armed {true};
    };

    void workerLoop(size_t index);
    bool claimNext(sync::SyncPipeline::Item& out);
    void process(sync::SyncPipeline::Item& item, indexer::IIndexerConnectorSync& connector);
    void processScanRequest(sync::SyncPipeline::Item& item);
    void processSession(sync::SyncPipeline::Item& item, indexer::IIndexerConnectorSync& connector);
    void respond(sync::SyncPipeline::Item& item,
                 int status,
                 const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});
    void respondConnectorFailure(sync::SyncPipeline::Item& item, indexer::IIndexerConnectorSync& connector);
    void observeLaneTime(const sync::SyncPipeline::Item& item);
    void release(const std::string& agentId);
    void wakeAll();

    VdScanLaneConfig m_config;
    std::shared_ptr<IVdScanner> m_scanner;
    std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> m_connectors;
    std::shared_ptr<AgentInFlightRegistry> m_registry;
    std::shared_ptr<kelto::metrics::IManager> m_metrics;
    sync::SessionProcessor m_processor;
    metrics::RequestCounters m_counters;
    std::shared_ptr<kelto::metrics::ICounter> m_capacityRejected;
    std::shared_ptr<kelto::metrics::ICounter> m_retryAfterSent;
    std::shared_ptr<kelto::metrics::ICounter> m_scansOk;
    std::shared_ptr<kelto::metrics::ICounter> m_scansFailed;
    std::shared_ptr<kelto::metrics::ICounter> m_scansSkipped;
    std::shared_ptr<kelto::metrics::ICounter> m_offsetMismatch;
    std::shared_ptr<kelto::metrics::IGaugeInt> m_depth;
    std::shared_ptr<kelto::metrics::IHistogram> m_laneTime;
    std::shared_ptr<kelto::metrics::IHistogram> m_scanDuration;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<sync::SyncPipeline::Item> m_queue;
    std::atomic<bool> m_stopping {false};
    std::mutex m_stopMutex;
    bool m_stopped {false};
    std::shared_ptr<ListenerGuard> m_listenerGuard;
    std::vector<std::thread> m_workers;
};

} // namespace invsync::vd
