// uds_http_client::CurlPoster, POSTs on a kept libcurl connection to a Unix socket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct curl_slist;

// Blocking HTTP/1.1 POSTs (libcurl) to a server on a Unix-domain socket over one kept connection.
namespace uds_http_client
{
// Receives the engine's debug lines (an option libcurl refused), without a line end.
using DebugLine = void (*)(const char* line);

struct PosterOptions
{
    std::string socketPath;
    // The host part is not used for routing.
    std::string url;
    // Whole header lines, sent in this order; "Expect:" keeps libcurl from waiting for "100 Continue".
    std::vector<std::string> headers;
    // Empty: no User-Agent line.
    std::string userAgent;
    // 0 or less: libcurl's default.
    std::int64_t timeoutMs {0};
    std::int64_t connectTimeoutMs {0};
    // Null: the lines are dropped.
    DebugLine debug {nullptr};
};

// The answer's body goes here, cut at `capacity` bytes and not terminated; what does not fit is read and dropped.
struct BodyBuffer
{
    char* data {nullptr};
    std::size_t capacity {0};
};

struct PostOutcome
{
    // False when the request could not be set up (a null body with a length, a refused option): nothing was sent.
    bool performed {false};
    // The transfer's CURLcode; 0 when it completed.
    int curlCode {0};
    // libcurl's response code, also after a failed transfer; 0 when no status line came.
    long httpStatus {0};
    // The answer's Retry-After in seconds; 0 when it had none.
    std::int64_t retryAfterSeconds {0};
    // Bytes of the body kept in the buffer.
    std::size_t bodyLength {0};
    // The connect failed because the server's listen backlog stayed full through the
    // retries of busyConnect.hpp: the server is busy, not gone.
    bool connectBusy {false};

    // -1 when not performed, minus the CURLcode when the transfer failed, 0 for 2xx, else the HTTP status.
    int code() const;
};

// libcurl's process-wide set-up, once, safe to race; false when it failed. CurlPoster::open calls it.
bool initCurl();

class CurlPoster
{
public:
    // Null when libcurl cannot be set up or refuses an option.
    static std::unique_ptr<CurlPoster> open(const PosterOptions& options);
    ~CurlPoster();
    CurlPoster(const CurlPoster&) = delete;
    CurlPoster& operator=(const CurlPoster&) = delete;

    // Each is false when libcurl refuses it.
    bool setUrl(const std::string& url);
    bool setSocketPath(const std::string& socketPath);
    // The old lines stay in use when the new ones cannot be.
    bool setHeaders(const std::vector<std::string>& lines);
    // The line stays in the list even when libcurl refuses the grown list.
    bool addHeader(const std::string& line);
    // No header lines but libcurl's own.
    void clearHeaders();
    // The header list in use, null when there is none.
    curl_slist* headerList() const { return m_headers; }

    // The client keeps no pointer to the body after the call.
    PostOutcome post(const char* body, std::size_t length, BodyBuffer into = {});

private:
    CurlPoster(void* handle, DebugLine debug, std::int64_t timeoutMs, std::int64_t connectTimeoutMs);
    // The transfer, again while the server's backlog refuses the connect (busy set
    // when it still does at the end of the retries); a CURLcode.
    int performRetryingBusy(bool& busy);
    bool useHeaders(curl_slist* list);
    void applyTimeouts();
    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    void* m_handle;
    DebugLine m_debug;
    std::int64_t m_timeoutMs;
    std::int64_t m_connectTimeoutMs;
    curl_slist* m_headers {nullptr};
};
} // namespace uds_http_client
