// DownstreamRequest, DownstreamResponse and DownstreamError, for clients and their callers.
#pragma once
// The request, response and error types shared by the downstream client, the
// forwarder and the endpoints that post-process answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portald/http_server/httpTypes.hpp"

namespace portald::downstream
{

/// Outcome of one exchange; the error counters of the forwarder follow 1 to 8.
enum class DownstreamError : int
{
    none = 0,
    connect_failed = 1,
    connect_timeout = 2,
    write_timeout = 3,
    response_timeout = 4,
    transport_error = 5,
    protocol_error = 6,
    response_too_large = 7,
    /// The socket's listen backlog stayed full through the connect's retries, or no
    /// descriptor was left for the call: the service is busy, not gone.
    connect_busy = 8,
};

/// "none", "connect_failed" ...; "unknown" for any other value.
const char* toString(DownstreamError error) noexcept;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct DownstreamRequest
{
    /// At most 107 bytes, as a Unix socket address holds.
    std::string socketPath;
    /// Values outside GET..PATCH are sent as POST.
    http::Method method {http::Method::POST};
    std::string path;
    /// Empty: no Content-Type header.
    std::string contentType;
    HeaderPairs headers;
    /// Not copied; the keep-alive object of the exchange keeps it valid.
    std::string_view body;
    /// 0 or less: the client's configured response deadline.
    int32_t responseTimeoutMs {0};
};

struct DownstreamResponse
{
    int32_t status {0};
    std::string body;
    /// Arrival order; names lower-cased.
    HeaderPairs headers;
};

} // namespace portald::downstream
