// The route tests' support: a fake queueing connector, requests and bounded polls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <uds_http_server/httpTypes.hpp>

#include <holdings_sync/iIndexerConnectorAsync.hpp>

#include "pipelineSupport.hpp"

namespace synctest
{

/// Records what the endpoints queue; fails on request.
class FakeAsyncConnector : public invsync::indexer::IIndexerConnectorAsync
{
public:
    bool isAvailable() const override { return available; }
    void index(std::string_view id, std::string_view index, std::string_view document) override
    {
        record("index " + std::string(id) + " " + std::string(index), document);
    }
    void indexDataStream(std::string_view index, std::string_view document) override
    {
        record("indexDataStream " + std::string(index), document);
    }
    void bulkDelete(std::string_view id, std::string_view index) override
    {
        record("delete " + std::string(id) + " " + std::string(index), {});
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::string lastDocument()
    {
        std::lock_guard lock(m_mutex);
        return m_lastDocument;
    }

    bool available {true};
    bool throws {false};

private:
    void record(std::string call, std::string_view document)
    {
        if (throws)
        {
            throw std::runtime_error("queue full");
        }
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_lastDocument = std::string(document);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_lastDocument;
};

inline std::shared_ptr<const kelto::uds_http::HttpRequest>
postRequest(std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    auto request = std::make_shared<kelto::uds_http::HttpRequest>();
    request->method = kelto::uds_http::Method::POST;
    request->body = std::move(body);
    for (auto& [name, value] : headers)
    {
        request->headers[name] = value;
    }
    return request;
}

/// Polls for up to ten seconds (a loaded machine), asking `done` once per round: a
/// condition that acts (posts a request) is not asked again once it has held.
inline bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Runs the handler and returns what it sent at once (status 0: nothing).
template <typename Handler>
kelto::uds_http::HttpResponse call(const Handler& handler, std::shared_ptr<const kelto::uds_http::HttpRequest> request)
{
    auto responder = std::make_shared<RecordingResponder>();
    handler(std::move(request), responder);
    if (responder->answers() == 0)
    {
        return {0, "", {}};
    }
    return responder->wait();
}

} // namespace synctest
