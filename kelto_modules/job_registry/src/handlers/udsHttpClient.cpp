// UdsHttpClient over CurlPoster: the post, its body limit and the transport result.
#include <job_registry/udsHttpClient.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <uds_http_client/curlPoster.hpp>

namespace job_registry::handlers
{
namespace
{
// Sends JSON posts over a Unix socket through one reusable libcurl poster. The constructor opens
// the poster or throws, and each post sets the URL for its route, sends the body and copies the
// outcome into a TransportResult. The client is the sole owner of its State, and moving it leaves
// the source with none.
constexpr const char* HANDLE_ERROR = "Could not create a libcurl handle for the task manager's consumer calls";
} // namespace

struct UdsHttpClient::State
{
    std::unique_ptr<uds_http_client::CurlPoster> poster;
    std::size_t bodyLimit;
};

UdsHttpClient::UdsHttpClient(Options options)
{
    uds_http_client::PosterOptions engine;
    engine.socketPath = std::move(options.socketPath);
    // The route comes with each post.
    engine.url = "http://localhost";
    // The bare "Expect:" keeps libcurl from sending its own Expect: 100-continue header, which can
    // delay larger posts.
    engine.headers = {"Content-Type: application/json", "Accept: application/json", "Expect:"};
    engine.timeoutMs = options.requestTimeoutMs;
    engine.connectTimeoutMs = options.connectTimeoutMs;
    auto poster = uds_http_client::CurlPoster::open(engine);
    if (poster == nullptr)
    {
        throw std::runtime_error(HANDLE_ERROR);
    }
    // A negative limit becomes 0; cast directly to size_t it would turn into a huge buffer size.
    m_state = new State {std::move(poster), static_cast<std::size_t>(std::max<std::int64_t>(options.maxResponseBytes, 0))};
}

UdsHttpClient::~UdsHttpClient()
{
    delete m_state;
}

UdsHttpClient::UdsHttpClient(UdsHttpClient&& other) noexcept
    : m_state(std::exchange(other.m_state, nullptr))
{
}

UdsHttpClient& UdsHttpClient::operator=(UdsHttpClient&& other) noexcept
{
    // Without this test a self-move would delete the state and then go on using it.
    if (this != &other)
    {
        delete m_state;
        m_state = std::exchange(other.m_state, nullptr);
    }
    return *this;
}

registry::TransportResult UdsHttpClient::post(const std::string& route, const std::string& body)
{
    registry::TransportResult result;
    // A moved-from client has no state and returns the default result, as does a URL that cannot
    // be set.
    if (m_state == nullptr || !m_state->poster->setUrl("http://localhost" + route))
    {
        return result;
    }
    // The poster writes straight into this buffer, so it is sized to the limit first and cut to
    // the received length afterwards.
    result.body.resize(m_state->bodyLimit);
    const auto outcome = m_state->poster->post(body.data(), body.size(), {result.body.data(), result.body.size()});
    result.body.resize(outcome.bodyLength);
    result.status = outcome.code();
    if (outcome.performed)
    {
        result.transportCode = outcome.curlCode;
        // libcurl's status, also after a failed transfer.
        result.httpStatus = static_cast<std::int32_t>(outcome.httpStatus);
    }
    return result;
}

} // namespace job_registry::handlers
