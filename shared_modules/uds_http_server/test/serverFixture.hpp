// The fixture of the server tests: a server on a temporary socket, routes and parked
// handlers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "asioUdsHttpServer.hpp"
#include "testSupport.hpp"

namespace udstest
{

constexpr int DEBUG = 0;
constexpr int INFO = 1;
constexpr int WARNING = 2;
constexpr int ERROR = 3;

/// Responders and requests that handlers keep for the test to answer or drop later.
class Parked
{
public:
    // Runs on the server's I/O threads while the test thread polls `size`, hence the lock. Both
    // vectors grow under the same lock, so an index names the request and responder of one call.
    void park(std::shared_ptr<const kelto::uds_http::HttpRequest> request,
              std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        m_responders.push_back(std::move(responder));
    }
    // Counts responders, so the number does not fall after `dropRequests`.
    size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_responders.size();
    }
    // Returns a shared pointer, so the caller answers after the lock is released. An index not
    // parked yet throws `std::out_of_range`; wait on `size` first.
    std::shared_ptr<kelto::uds_http::IHttpResponder> responder(size_t i)
    {
        std::lock_guard lock(m_mutex);
        return m_responders.at(i);
    }
    // Gives up the requests but keeps the responders, which lets a test see what is tied to the
    // request's lifetime alone.
    void dropRequests()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        m_responders.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<const kelto::uds_http::HttpRequest>> m_requests;
    std::vector<std::shared_ptr<kelto::uds_http::IHttpResponder>> m_responders;
};

class ServerTest : public ::testing::Test
{
protected:
    ServerTest()
    {
        LogCapture::install();
        LogCapture::clear();
        config.socketPath = dir.file("api.sock");
        config.ioThreads = 2;
    }

    // Stops the server first, so that no handler can still be parking when the references are
    // dropped. It also runs after tests that stopped the server themselves or never started it,
    // and so relies on `stop` being repeatable.
    ~ServerTest() override
    {
        server->stop();
        parked.clear();
    }

    void route(kelto::uds_http::Method method,
               const std::string& path,
               kelto::uds_http::Handler handler,
               kelto::uds_http::RouteOptions options = {})
    {
        server->addRoute(method, path, std::move(handler), options);
    }

    /// A route whose handler parks its request and responder.
    void parkingRoute(const std::string& path, kelto::uds_http::RouteOptions options = {})
    {
        route(kelto::uds_http::Method::GET,
              path,
              [this](auto request, auto responder) { parked.park(std::move(request), std::move(responder)); },
              options);
    }

    // Tests change `config` and add routes before calling this, because routes are refused once
    // the server has started.
    void start() { server->start(config); }

    Reply ask(const std::string& request) { return roundTrip(config.socketPath, request); }

    TempDir dir;
    kelto::uds_http::UdsHttpServerConfig config;
    // Declared ahead of `server`, whose initialiser reads it; members are initialised in
    // declaration order.
    kelto::uds_http::StopWaits waits {std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(300)};
    std::unique_ptr<kelto::uds_http::AsioUdsHttpServer> server =
        std::make_unique<kelto::uds_http::AsioUdsHttpServer>(waits);
    Parked parked;
};

// Status and body are captured by value because the handler outlives this call and may answer many
// requests.
inline kelto::uds_http::Handler answering(int status, std::string body)
{
    return [status, body](auto, auto responder) { responder->send(kelto::uds_http::HttpResponse::json(status, body)); };
}

} // namespace udstest
