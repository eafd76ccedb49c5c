// RequestParser of requestParser.cpp and its limits, used by the session.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <http_parser.h>

#include <uds_http_server/httpTypes.hpp>
#include <uds_http_server/udsHttpServerConfig.hpp>

namespace kelto::uds_http
{

enum class ParseResult
{
    NeedMore = 0,
    HeadComplete = 1,
    MessageComplete = 2,
    LimitExceeded = 3,
    Malformed = 4
};

struct ParserLimits
{
    uint64_t maxBodySize;
    uint64_t maxUrlSize;
    uint64_t maxHeaderNameSize;
    uint64_t maxHeaderValueSize;
    uint64_t maxHeaderCount;
};

ParserLimits parserLimitsOf(const UdsHttpServerConfig& config);

/// One request: pauses once the head is complete, so that admission decides before any body
/// byte is stored, and at the end of the message, so that nothing after it is parsed.
class RequestParser
{
public:
    explicit RequestParser(const ParserLimits& limits);

    /// Raises http-parser's own bound on a head (80 KiB built in, one value for the whole
    /// process) to what these limits admit, so that 431 comes from them. Never lowers it:
    /// every parser of the process shares it. Call before parsing starts.
    static void admitHeadsOf(const ParserLimits& limits);
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;

    ParseResult feed(const char* data, size_t n);
    /// Continues after an admitted head.
    ParseResult resume();

    Method method() const { return m_method; }
    bool methodSupported() const { return m_methodSupported; }
    const std::string& target() const { return m_target; }
    /// 0 when the request has no Content-Length.
    uint64_t declared() const { return m_declared; }
    /// The status a limit chose; 0 otherwise.
    int status() const { return m_status; }

    std::string takeTarget() { return std::move(m_target); }
    std::string takeBody() { return std::move(m_body); }
    std::unordered_map<std::string, std::string> takeHeaders() { return std::move(m_headers); }

private:
    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    static const http_parser_settings& settings();

    int headersComplete();
    void commitHeader();
    int fail(int status);
    ParseResult execute(const char* data, size_t n);
    ParseResult failedResult() const;

    http_parser m_parser {};
    ParserLimits m_limits;
    std::string m_pendingName;
    std::string m_pendingValue;
    bool m_valueInProgress {false};
    uint64_t m_headerCount {0};
    bool m_chunked {false};
    bool m_headReported {false};
    bool m_messageComplete {false};
    bool m_pausedAtHead {false};
    bool m_failed {false};
    std::string m_kept;
    Method m_method {Method::GET};
    bool m_methodSupported {false};
    std::string m_target;
    std::string m_body;
    std::unordered_map<std::string, std::string> m_headers;
    uint64_t m_declared {0};
    int m_status {0};
};

} // namespace kelto::uds_http
