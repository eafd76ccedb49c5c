// IngestReceiver, the engine's ingest socket as the agent daemon's process tests serve it.
#pragma once
// The engine's ingest socket as the engine serves it: its HTTP server on
// queue/sockets/engine-ingest-http.sock and its batch reader, keeping every
// event and the agent header it came under.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <agentcache/agentMetadataCache.hpp>
#include <api/event/protocol.hpp>
#include <base/json.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <httpsrv/server.hpp>
#include <testutils/logCapture.hpp>

namespace portaldtest
{
class IngestReceiver
{
public:
    struct Event
    {
        std::string agentId;
        std::string text;
        std::string osName; // of the header
    };

    // The socket is handed to the daemon's user, which connects to it.
    IngestReceiver(const std::filesystem::path& socket, uid_t owner, gid_t group)
    {
        static const bool registered = []
        {
            base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
            base::logging::setManagerLogDeps(testutils::stderrOnly(), {});
            return true;
        }();
        (void)registered;
        m_cache = std::make_shared<agentcache::AgentMetadataCache>(std::chrono::seconds(300));
        m_server = std::make_unique<httpsrv::Server>("ingest", 0, false);
        m_server->addRoute(httpsrv::Method::POST, "/events/enriched",
                           [this](const httplib::Request& request, httplib::Response& response)
                           {
                               // As an engine that stalls: the batch is taken only when the stall ends.
                               while (std::chrono::steady_clock::now().time_since_epoch().count() < m_stallUntil)
                               {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                               if (m_busyAnswers > 0)
                               {
                                   // As the engine answers while its queue has no room: nothing taken.
                                   --m_busyAnswers;
                                   response.status = 503;
                                   response.set_header("Retry-After", "1");
                                   return;
                               }
                               try
                               {
                                   std::vector<router::IngestEvent> events;
                                   api::event::protocol::parseBatch(
                                       request.body, events, m_cache, api::event::protocol::defaultReceptionStamp());
                                   std::vector<Event> batch;
                                   for (const auto& event : events)
                                   {
                                       batch.push_back(
                                           {event.header->getString("/kelto/agent/id").value_or(""),
                                            std::string(event.event),
                                            event.header->getString("/kelto/agent/host/os/name").value_or("")});
                                   }
                                   // As the engine answers a batch larger than its queue: nothing taken.
                                   if (m_batchLimit != 0 && batch.size() > m_batchLimit)
                                   {
                                       response.status = 413;
                                       return;
                                   }
                                   std::lock_guard lock(m_mutex);
                                   m_events.insert(m_events.end(), batch.begin(), batch.end());
                                   response.status = 200;
                               }
                               catch (const std::exception& error)
                               {
                                   std::lock_guard lock(m_mutex);
                                   m_refusals.push_back(error.what());
                                   response.status = 400;
                               }
                           });
        m_server->start(socket, true);
        (void)!::chown(socket.c_str(), owner, group);
    }
    ~IngestReceiver() { m_server->stop(); }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Forgets the events taken so far.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // The next this many batches are refused as busy.
    void answerBusy(int batches) { m_busyAnswers = batches; }
    // Batches of more events are refused as larger than the queue takes (0: none).
    void limitBatch(std::size_t events) { m_batchLimit = events; }
    // Batches that arrive before then are answered and taken only then.
    void stallUntil(std::chrono::steady_clock::time_point until) { m_stallUntil = until.time_since_epoch().count(); }
    std::vector<std::string> refusals() const
    {
        std::lock_guard lock(m_mutex);
        return m_refusals;
    }
    // Waits up to ten seconds (or the given ones) for this many events in all.
    bool waitForEvents(std::size_t count, int seconds = 10) const
    {
        for (int i = 0; i < seconds * 100 && events().size() < count; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return events().size() >= count;
    }

private:
    std::shared_ptr<agentcache::AgentMetadataCache> m_cache;
    std::unique_ptr<httpsrv::Server> m_server;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::string> m_refusals;
    std::atomic<int> m_busyAnswers {0};
    std::atomic<std::size_t> m_batchLimit {0};
    std::atomic<std::chrono::steady_clock::rep> m_stallUntil {0};
};
} // namespace portaldtest
