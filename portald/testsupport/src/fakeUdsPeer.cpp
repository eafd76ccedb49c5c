// The scripted HTTP peer the module's tests put where the job registry or the
// vulnerability scanner would listen; every request is kept for the test to check.
#include <portald/testsupport/fakeUdsPeer.hpp>

#include <thread>

namespace portald::testsupport
{

struct FakeUdsPeer::State
{
    mutable std::mutex mutex;
    Script script;
    std::vector<kelto::uds_http::HttpRequest> requests;
};

FakeUdsPeer::FakeUdsPeer(
    std::string socketPath, kelto::uds_http::Method method, std::string route, Script script, std::size_t ioThreads)
    : FakeUdsPeer(std::move(socketPath), method, std::vector<std::string> {std::move(route)}, std::move(script), ioThreads)
{
}

FakeUdsPeer::FakeUdsPeer(std::string socketPath,
                         kelto::uds_http::Method method,
                         const std::vector<std::string>& routes,
                         Script script,
                         std::size_t ioThreads)
    : m_state(std::make_shared<State>())
    , m_server(kelto::uds_http::makeUdsHttpServer())
{
    m_state->script = std::move(script);
    for (const auto& route : routes)
    {
        m_server->addRoute(
            method,
            route,
            [state = m_state](std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                              std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
            {
                Script script;
                {
                    std::lock_guard lock(state->mutex);
                    state->requests.push_back(*request);
                    script = state->script;
                }
                const auto answer = script(*request);
                if (answer.delay.count() > 0)
                {
                    std::this_thread::sleep_for(answer.delay);
                }
                responder->send(kelto::uds_http::HttpResponse::json(answer.status, answer.body));
            },
            {});
    }
    kelto::uds_http::UdsHttpServerConfig config;
    config.socketPath = std::move(socketPath);
    config.ioThreads = ioThreads;
    config.drainTimeout = 0;
    m_server->start(config);
}

FakeUdsPeer::~FakeUdsPeer()
{
    m_server->stop();
}

void FakeUdsPeer::setScript(Script script)
{
    std::lock_guard lock(m_state->mutex);
    m_state->script = std::move(script);
}

std::vector<kelto::uds_http::HttpRequest> FakeUdsPeer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

} // namespace portald::testsupport
