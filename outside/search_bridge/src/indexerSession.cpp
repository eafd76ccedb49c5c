// IndexerSession: its transport, availability and the host monitor.
#include <search_bridge/indexerSession.hpp>

#include "httpTransport.hpp"
#include "libraryLog.hpp"
#include "settings.hpp"

// Probes once before the thread starts, so isAvailable already rests on a real probe when the
// constructor returns.
IndexerSession::IndexerSession(const nlohmann::json& config, const search_bridge::Logger& logger)
    : m_transport(std::make_shared<search_bridge::HttpTransport>(search_bridge::parseSettings(config),
                                                                 search_bridge::LibraryLog(logger)))
{
    m_transport->probe();
    m_monitor = std::thread([this] { monitor(); });
}

IndexerSession::~IndexerSession()
{
    {
        // The flag changes under the mutex: set between monitor's check and its sleep, it would be
        // missed and join would wait a full interval.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_monitor.join();
}

bool IndexerSession::isAvailable() const
{
    return m_transport->anyHostAnswering();
}

void IndexerSession::monitor()
{
    const auto interval = m_transport->settings().monitoringInterval;
    std::unique_lock lock(m_mutex);
    while (!m_stopped.wait_for(lock, interval, [this] { return m_stopping; }))
    {
        // Probing unlocked lets the destructor set the flag meanwhile.
        lock.unlock();
        m_transport->probe();
        lock.lock();
    }
}
