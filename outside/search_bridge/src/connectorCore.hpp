#pragma once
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
    ConnectorCore(Settings settings, Logger logger);
    ~ConnectorCore();

    ConnectorCore(const ConnectorCore&) = delete;
    ConnectorCore& operator=(const ConnectorCore&) = delete;

    const Settings settings;
    const LibraryLog log;
    HttpTransport transport;
    Counters counters;
    DocumentQueue queue;

private:
    void run();
    void gather(std::vector<QueuedDocument>& batch, uint64_t& batchBytes);
    void deliver(std::vector<QueuedDocument>& batch);

    BulkSender m_sender;
    std::thread m_worker;
};
} // namespace search_bridge
