// A loopback HTTP server for the geo tests serving fixed bodies by path, with a slow path
// and the last request's headers.
#pragma once
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace geo::test
{
// An HTTP server on 127.0.0.1 serving fixed bodies by path; it keeps the
// headers of the last request. "/slow" trickles fifty bytes over five seconds.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        m_server.Get(".*",
                     [this](const httplib::Request& request, httplib::Response& response)
                     {
                         std::lock_guard lock(m_mutex);
                         m_lastHeaders = request.headers;
                         if (request.path == "/slow")
                         {
                             // Fifty bytes, one every 100 ms.
                             response.set_content_provider(
                                 50,
                                 "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink& sink)
                                 {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return sink.write("x", 1);
                                 });
                             return;
                         }
                         const auto found = m_bodies.find(request.path);
                         if (found == m_bodies.end())
                         {
                             response.status = 404;
                             response.set_content("not here", "text/plain");
                             return;
                         }
                         response.set_content(found->second, "application/octet-stream");
                     });
        // One request per connection: a kept-alive one would hold stop() up.
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
        {
            throw std::runtime_error("cannot bind the loopback server");
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~LoopbackServer()
    {
        m_server.stop();
        m_thread.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void serve(const std::string& path, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_bodies[path] = std::move(body);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    std::string lastHeader(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_lastHeaders.find(name);
        return found == m_lastHeaders.end() ? std::string() : found->second;
    }

private:
    httplib::Server m_server;
    int m_port {0};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_bodies;
    httplib::Headers m_lastHeaders;
};
} // namespace geo::test
