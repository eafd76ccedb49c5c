#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <search_bridge/indexerConnectorException.hpp>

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

// HTTP requests to the configured hosts over libcurl. A host that does not answer is
// tried last for the monitoring interval; the next host is tried at once.
class HttpTransport
{
public:
    HttpTransport(const Settings& settings, const LibraryLog& log);
    ~HttpTransport();

    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // target is the path with its query, starting with "/". Any HTTP status is returned;
    // throws IndexerConnectorException (RetryBudgetExhausted, status 0) when no host answers,
    // AnswerLost when one of them may have received it.
    HttpResponse send(Method method, const std::string& target, std::string_view body, const char* contentType);

private:
    struct Host
    {
        std::string url;
        // The URL without user information, for log lines.
        std::string label;
        std::atomic<int64_t> downUntil {0};
    };

    void* acquireHandle();
    void releaseHandle(void* handle);
    void configure(void* handle, Method method, const std::string& url, std::string_view body, void* headers,
                   void* writeTarget) const;
    std::vector<std::size_t> hostOrder() const;

    const Settings& m_settings;
    const LibraryLog& m_log;
    std::vector<std::unique_ptr<Host>> m_hosts;
    std::atomic<std::size_t> m_preferred {0};
    std::mutex m_poolMutex;
    std::vector<void*> m_pool;
};

// "<error type>: <reason>" from an indexer error body, or the bounded body itself.
std::string describeErrorBody(std::string_view body);
} // namespace search_bridge
