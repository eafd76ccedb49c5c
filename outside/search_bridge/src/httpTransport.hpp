// HttpTransport, the indexer client's HTTP requests to its configured hosts.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <search_bridge/indexerConnectorException.hpp>

#include "indexerLogin.hpp"
#include "libraryLog.hpp"
#include "settings.hpp"

namespace search_bridge
{
struct HttpResponse
{
    long status {0};
    std::string body;
};

enum class Method
{
    Get,
    Post,
    Delete
};

// No host answered, and at least one failed only after the request may have reached it
// (a time-out or a reset after sending): the request may have been carried out.
class AnswerLost : public IndexerConnectorException
{
public:
    using IndexerConnectorException::IndexerConnectorException;
};

// HTTP requests to the configured hosts over libcurl, with the login kept in the key store. A host that does not answer is
// tried last for the monitoring interval; the next host is tried at once. Shared by the
// connectors built over one session, so every call may come from any thread.
class HttpTransport
{
public:
    HttpTransport(Settings settings, LibraryLog log);
    ~HttpTransport();

    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // target is the path with its query, starting with "/". Any HTTP status is returned;
    // throws IndexerConnectorException (RetryBudgetExhausted, status 0) when no host answers,
    // AnswerLost when one of them may have received it.
    HttpResponse send(Method method, const std::string& target, std::string_view body, const char* contentType);
    // The same with the caller's whole-request timeout (0 waits without limit).
    HttpResponse send(Method method, const std::string& target, std::string_view body, const char* contentType,
                      std::chrono::seconds timeout);
    // The same with a body in pieces, sent one after the other without being joined first.
    HttpResponse send(Method method, const std::string& target, const std::vector<std::string_view>& body,
                      const char* contentType, std::chrono::seconds timeout);

    // Asks every host for its root; a host counts as answering when any HTTP answer comes back.
    void probe();
    // Whether the last request or probe of some host got an answer.
    bool anyHostAnswering() const;
    const Settings& settings() const { return m_settings; }
    const LibraryLog& log() const { return m_log; }

private:
    struct Host
    {
        std::string url;
        // The URL without user information, for log lines.
        std::string label;
        std::atomic<int64_t> downUntil {0};
        std::atomic<bool> answering {true};
    };

    void* acquireHandle();
    void releaseHandle(void* handle);
    // body: the request's BodyReader, read from its start by each request configured.
    void configure(void* handle, Method method, const std::string& url, void* body, void* headers,
                   void* writeTarget, std::chrono::seconds timeout, const Login& login) const;
    void markFailed(Host& host, const std::string& error);
    std::vector<std::size_t> hostOrder() const;

    const Settings m_settings;
    const LibraryLog m_log;
    IndexerLogin m_login;
    std::vector<std::unique_ptr<Host>> m_hosts;
    std::atomic<std::size_t> m_preferred {0};
    std::mutex m_poolMutex;
    std::vector<void*> m_pool;
};

// "<error type>: <reason>" from an indexer error body, or the bounded body itself.
std::string describeErrorBody(std::string_view body);
} // namespace search_bridge
