// SyncPipeline, the agents' sessions sharded over workers and committed to the indexer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <metrics/iManager.hpp>
#include <uds_http_server/httpTypes.hpp>

#include <holdings_sync/agentInFlightRegistry.hpp>
#include <holdings_sync/connectorError.hpp>
#include <holdings_sync/iIndexerConnectorSync.hpp>
#include <holdings_sync/sessionProcessor.hpp>
#include <holdings_sync/validatedSession.hpp>

namespace invsync::sync
{

struct PipelineMetrics;

struct SyncPipelineConfig
{
    uint64_t maxQueueBytes {67'108'864}; ///< over all shards; 0: no cap
    uint64_t maxBulkBytes {10'485'760};  ///< a batch commits once its payload reaches this
    int32_t sessionQueryBatchSize {0};   ///< handed to the session processor
    int32_t retryAfterSeconds {15};      ///< "Retry-After" of version-conflict answers
};

/// Shards agents' sessions and deletions over one worker and one connector
/// each; bulk sessions are committed together in group commits, everything
/// else runs alone after the pending batch. Every accepted item is answered once.
class SyncPipeline
{
public:
    struct Item
    {
        enum Kind : int32_t
        {
            Session = 0,
            DeleteAgent = 1,
            OnDemandScan = 2 ///< the scan lane's only
        };

        /// Keeps the body alive that the session views; its size is the item's payload.
        std::shared_ptr<const kelto::uds_http::HttpRequest> request;
        std::shared_ptr<kelto::uds_http::IHttpResponder> responder;
        ValidatedSession session;
        int32_t kind {Session};
        int64_t enqueuedAt {0}; ///< steady-clock nanoseconds; 0: not timed
        uint64_t stagedOperations {0}; ///< what its staging added to the connector's bulk
    };

    /// Throws std::invalid_argument without a connector; a worker that cannot
    /// start makes construction fail with no worker left running.
    SyncPipeline(SyncPipelineConfig config,
                 std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> connectors,
                 std::string clusterName,
                 std::shared_ptr<vd::AgentInFlightRegistry> registry,
                 std::shared_ptr<kelto::metrics::IManager> manager);
    ~SyncPipeline();

    SyncPipeline(const SyncPipeline&) = delete;
    SyncPipeline& operator=(const SyncPipeline&) = delete;

    /// False: not taken (cap reached or stopping); the caller answers the request.
    bool enqueue(Item item);

    /// One worker per connector.
    size_t workerCount() const { return m_connectors.size(); }

    /// Answers everything still held 503 and joins the workers; only the first call acts.
    void stop();

private:
    struct Shard
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Item> queue;
        std::shared_ptr<kelto::metrics::IGaugeInt> depth;
        std::shared_ptr<kelto::metrics::IGaugeInt> bytes;
    };
    /// Lets the registry's listener outlive the pipeline harmlessly.
    struct ListenerGuard
    {
        std::mutex mutex;
        bool armed {true};
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;

    void workerLoop(size_t index);
    // With no item to take: the batch flushed, or refused 503 at a stop.
    void closeIdleBatch(std::vector<Item>& batch, uint64_t& batchBytes, indexer::IIndexerConnectorSync& connector);
    // A bulk session staged into the batch, flushed once it reaches the bulk cap.
    void stageIntoBatch(Item& item,
                        uint64_t bytes,
                        std::vector<Item>& batch,
                        uint64_t& batchBytes,
                        indexer::IIndexerConnectorSync& connector);
    bool popDispatchable(Shard& shard, Item& out);
    bool dispatchable(const Item& item);
    void respond(Item& item, int status, const std::string& body, const Headers& extraHeaders = {});
    void respondConnectorFailure(std::vector<Item>& items,
                                 indexer::IIndexerConnectorSync& connector,
                                 indexer::ConnectorError::Cause cause);
    void flushAndRespond(std::vector<Item>& batch, uint64_t& batchBytes, indexer::IIndexerConnectorSync& connector);
    /// A session answered on its own after the pending bulk: its result, or the warning
    /// `failureLine` (agent id, cause) and the connector failure's answer.
    void answerAlone(Item& item,
                     std::vector<Item>& batch,
                     uint64_t& batchBytes,
                     indexer::IIndexerConnectorSync& connector,
                     const char* failureLine,
                     const std::function<SessionResult()>& run);
    void drainConnectorStats(indexer::IIndexerConnectorSync& connector);
    void releaseAgent(const std::string& agentId);
    void wakeAllShards();
    void startWorkers();

    SyncPipelineConfig m_config;
    std::shared_ptr<kelto::metrics::IManager> m_manager;
    SessionProcessor m_processor;
    std::shared_ptr<vd::AgentInFlightRegistry> m_registry;
    std::vector<std::shared_ptr<indexer::IIndexerConnectorSync>> m_connectors;
    std::vector<std::unique_ptr<Shard>> m_shards;
    std::vector<std::thread> m_workers;
    std::unique_ptr<PipelineMetrics> m_metrics;
    std::shared_ptr<ListenerGuard> m_listenerGuard;
    std::atomic<uint64_t> m_queuedBytes {0};
    std::atomic<bool> m_stopping {false};
    std::mutex m_stopMutex;
    bool m_stopped {false};
};

} // namespace invsync::sync
