// ConnectorCore, the transport, queue and bulk thread behind IndexerConnectorAsync.
#pragma once
#include <memory>
#include <thread>

#include <search_bridge/logFunction.hpp>

#include "bulkSender.hpp"
#include "counters.hpp"
#include "documentQueue.hpp"
#include "httpTransport.hpp"
#include "libraryLog.hpp"
#include "settings.hpp"

namespace search_bridge
{
// Everything behind IndexerConnectorAsync: transport, queue and the bulk thread.
class ConnectorCore
{
public:
    // Over its own transport to the configured hosts.
    ConnectorCore(Settings settings, Logger logger);
    // Over a session's transport; the settings give only the tunables.
    ConnectorCore(Settings settings, Logger logger, std::shared_ptr<HttpTransport> transport);
    ~ConnectorCore();

    ConnectorCore(const ConnectorCore&) = delete;
    ConnectorCore& operator=(const ConnectorCore&) = delete;

    // A request with this connector's timeout.
    HttpResponse send(Method method, const std::string& target, std::string_view body, const char* contentType)
    {
        return transport->send(method, target, body, contentType, settings.requestTimeout);
    }

    const Settings settings;
    const LibraryLog log;
    const std::shared_ptr<HttpTransport> transport;
    Counters counters;
    DocumentQueue queue;

private:
    // One bulk request on its way, with whether the queue was closed when it started.
    struct Lane
    {
        Lane(HttpTransport& transport, Counters& counters, const LibraryLog& log, std::chrono::seconds timeout)
            : sender(transport, counters, log, timeout)
        {
        }

        BulkSender sender;
        bool startedStopping {false};
    };

    void run();
    // What a bulk may carry: a lane's share of the limit.
    uint64_t bulkBytes() const;
    bool gather(std::vector<QueuedDocument>& batch, uint64_t& batchBytes);
    Lane& laneFor(const std::vector<QueuedDocument>& batch, bool full, std::vector<QueuedDocument>& next,
                  uint64_t& nextBytes);
    bool anyStarted() const;
    void finishAll(std::vector<QueuedDocument>& next, uint64_t& nextBytes);
    void finishAnswered(std::vector<QueuedDocument>& next, uint64_t& nextBytes);
    void finish(Lane& lane, std::vector<QueuedDocument>& next, uint64_t& nextBytes);
    void abandon(std::vector<QueuedDocument>& documents, const std::exception& e);
    void deliver(Lane& lane, std::vector<QueuedDocument>& batch, std::string failure,
                 std::vector<QueuedDocument>& next, uint64_t& nextBytes);

    std::vector<std::unique_ptr<Lane>> m_lanes;
    // Where the next bulk looks for a lane: they are taken in turn, so it is about the oldest.
    std::size_t m_nextLane {0};
    // Whether a bulk on its way must be seen through before any other starts.
    bool m_orderedInFlight {false};
    // Whether the last bulk seen through was taken whole: an indexer that is away or failing
    // then holds one bulk of documents, not one a lane. Taken for granted until a bulk says
    // otherwise: a first bulk waited for alone (its connection made, its thread started) left a
    // burst at start to a full queue.
    bool m_indexerTakes {true};
    std::thread m_worker;
};
} // namespace search_bridge
