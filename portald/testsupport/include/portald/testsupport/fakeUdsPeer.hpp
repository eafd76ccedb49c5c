// FakeUdsPeer of fakeUdsPeer.cpp, for the module's and system tests' local services.
#pragma once
// A fake local HTTP service for the module, control, forwarder and system tests,
// built on the same Unix-socket server the daemons use.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <uds_http_server/httpTypes.hpp>
#include <uds_http_server/iUdsHttpServer.hpp>

namespace portald::testsupport
{

/// How the fake answers one request.
struct FakeUdsAnswer
{
    int status {200};
    std::string body;
    std::chrono::milliseconds delay {0};
};

/// A local HTTP peer (the job registry, the vulnerability scanner) on the shared Unix-socket
/// server: scripted routes, every request recorded.
class FakeUdsPeer
{
public:
    using Script = std::function<FakeUdsAnswer(const kelto::uds_http::HttpRequest&)>;

    /// A script may block: as many requests as I/O threads are handled at once.
    FakeUdsPeer(std::string socketPath, kelto::uds_http::Method method, std::string route, Script script,
                std::size_t ioThreads = 4);
    /// Several routes on one script, which tells them apart by the request's target.
    FakeUdsPeer(std::string socketPath, kelto::uds_http::Method method, const std::vector<std::string>& routes,
                Script script, std::size_t ioThreads = 4);
    ~FakeUdsPeer();
    FakeUdsPeer(const FakeUdsPeer&) = delete;
    FakeUdsPeer& operator=(const FakeUdsPeer&) = delete;

    void setScript(Script script);
    std::vector<kelto::uds_http::HttpRequest> requests() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<kelto::uds_http::IUdsHttpServer> m_server;
};

} // namespace portald::testsupport
