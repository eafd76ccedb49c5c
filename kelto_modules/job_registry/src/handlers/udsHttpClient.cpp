#include <job_registry/udsHttpClient.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

namespace job_registry::handlers
{
namespace
{
constexpr const char* HANDLE_ERROR = "Could not create a libcurl handle for the task manager's consumer calls";

// curl_global_init is not safe to race with other libcurl calls; once per process is enough.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink
{
    std::string* body;
    std::size_t limit;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const auto chunk = size * count;
    if (sink->body->size() < sink->limit)
    {
        sink->body->append(data, std::min(chunk, sink->limit - sink->body->size()));
    }
    // The whole chunk counts as consumed, so a long answer still completes.
    return chunk;
}
} // namespace

struct UdsHttpClient::State
{
    Options options;
    CURL* handle {nullptr};
    curl_slist* headers {nullptr};

    ~State()
    {
        curl_slist_free_all(headers);
        if (handle != nullptr)
        {
            curl_easy_cleanup(handle);
        }
    }
};

UdsHttpClient::UdsHttpClient(Options options)
{
    initCurlOnce();
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->handle = curl_easy_init();
    if (state->handle == nullptr)
    {
        throw std::runtime_error(HANDLE_ERROR);
    }
    for (const char* line : {"Content-Type: application/json", "Accept: application/json", "Expect:"})
    {
        auto* extended = curl_slist_append(state->headers, line);
        if (extended == nullptr)
        {
            throw std::runtime_error(HANDLE_ERROR);
        }
        state->headers = extended;
    }
    m_state = state.release();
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
    if (m_state == nullptr)
    {
        return result;
    }
    auto* handle = m_state->handle;
    const auto& options = m_state->options;
    // Reset keeps the handle's open connections for the next request.
    curl_easy_reset(handle);
    const std::string url = "http://localhost" + route;
    BodySink sink {&result.body, static_cast<std::size_t>(std::max<std::int64_t>(options.maxResponseBytes, 0))};
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, options.socketPath.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_state->headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.requestTimeoutMs));
    // Time-outs must not raise signals in a threaded process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

    const auto code = curl_easy_perform(handle);
    long httpStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpStatus);
    result.transportCode = static_cast<std::int32_t>(code);
    result.httpStatus = static_cast<std::int32_t>(httpStatus);
    if (code != CURLE_OK)
    {
        result.status = -static_cast<std::int32_t>(code);
    }
    else
    {
        result.status = httpStatus >= 200 && httpStatus <= 299 ? 0 : static_cast<std::int32_t>(httpStatus);
    }
    return result;
}

} // namespace job_registry::handlers
