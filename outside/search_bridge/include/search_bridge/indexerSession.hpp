// IndexerSession, the indexer hosts and the connection the connectors of a session share.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <search_bridge/indexerConnectorException.hpp>
#include <search_bridge/logFunction.hpp>

namespace search_bridge
{
class HttpTransport;
}

/*
 * The indexer hosts with their TLS settings, shared by the connectors built over it.
 *
 * Configuration keys: "hosts", "ssl" and "request_timeout_seconds" as for IndexerConnectorAsync,
 * and "monitoring_interval_seconds" (10): how often every host is asked whether it answers.
 *
 * The hosts are asked once before the constructor returns, then every monitoring interval by
 * a thread of the session; every request of a connector also tells whether its host answered.
 */
class IndexerSession
{
public:
    // Throws IndexerConnectorException for an unusable configuration (hosts, certificate files).
    IndexerSession(const nlohmann::json& config, const search_bridge::Logger& logger);
    ~IndexerSession();

    IndexerSession(const IndexerSession&) = delete;
    IndexerSession& operator=(const IndexerSession&) = delete;

    // Whether some host answered its last request or probe.
    bool isAvailable() const;

    // The connection the connectors of this session share; it outlives the session while
    // a connector holds it.
    std::shared_ptr<search_bridge::HttpTransport> transport() const { return m_transport; }

private:
    void monitor();

    std::shared_ptr<search_bridge::HttpTransport> m_transport;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping {false};
    std::thread m_monitor;
};
