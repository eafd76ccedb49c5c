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
    void run();
    void gather(std::vector<QueuedDocument>& batch, uint64_t& batchBytes);
    void finish(std::vector<QueuedDocument>& next, uint64_t& nextBytes);
    void abandon(std::vector<QueuedDocument>& documents, const std::exception& e);
    void deliver(std::vector<QueuedDocument>& batch, std::string failure, std::vector<QueuedDocument>& next,
                 uint64_t& nextBytes);

    BulkSender m_sender;
    // Whether the queue was closed when the bulk on its way started.
    bool m_startedStopping {false};
    std::thread m_worker;
};
} // namespace search_bridge
