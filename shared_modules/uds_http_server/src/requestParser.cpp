// The request parser over the HTTP parser library: head and body limits, folded header
// names, a pause at the head, bodies that grow as they arrive.
#include "requestParser.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "saturating.hpp"

namespace kelto::uds_http
{
namespace
{
// The parser's own "callback failed" code for every non-zero return.
constexpr int STOP = -1;

// Beyond this the body grows as bytes arrive: a declared length alone does not get memory.
constexpr uint64_t MAX_UPFRONT_RESERVE = 64ULL * 1024 * 1024;

// The constructor stores the object's address in data, so the parser must stay where it was built;
// its copy operations are deleted.
RequestParser& self(http_parser* parser)
{
    return *static_cast<RequestParser*>(parser->data);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Appends unless the result would exceed the limit.
bool appendWithin(std::string& to, const char* at, size_t length, uint64_t limit)
{
    // The first test keeps limit - length from wrapping. With a limit of 10 and 8 bytes held, 3
    // more are refused because 8 > 7, and the text stays as it was.
    if (length > limit || to.size() > limit - length)
    {
        return false;
    }
    to.append(at, length);
    return true;
}

// What a head within the limits may take: request line, header lines, blank line.
uint64_t headBytesAdmitted(const ParserLimits& limits)
{
    // Method, blanks and version around the target; ": " and CRLF around each header.
    constexpr uint64_t REQUEST_LINE_EXTRA = 32;
    // For names of 256, values of 8192, 100 headers and a target of 8192 the sum is 100 * 8452 + 2
    // + 8192 + 32 = 853426 bytes.
    const uint64_t perHeader = saturatingAdd(saturatingAdd(limits.maxHeaderNameSize, limits.maxHeaderValueSize), 4);
    return saturatingAdd(saturatingAdd(limits.maxUrlSize, REQUEST_LINE_EXTRA),
                         saturatingAdd(saturatingMul(limits.maxHeaderCount, perHeader), 2));
}
} // namespace

ParserLimits parserLimitsOf(const UdsHttpServerConfig& config)
{
    return {config.maxBodySize, config.maxUrlSize, config.maxHeaderNameSize, config.maxHeaderValueSize,
            config.maxHeaderCount};
}

void RequestParser::admitHeadsOf(const ParserLimits& limits)
{
    static std::mutex mutex;
    static uint32_t admitted = HTTP_MAX_HEADER_SIZE;
    // The library takes a 32-bit bound, so a larger or saturated sum is cut to the largest one
    // instead of losing its upper bits.
    const auto wanted =
        static_cast<uint32_t>(std::min<uint64_t>(headBytesAdmitted(limits), std::numeric_limits<uint32_t>::max()));
    std::lock_guard lock(mutex);
    if (wanted > admitted)
    {
        admitted = wanted;
        http_parser_set_max_header_size(admitted);
    }
}

RequestParser::RequestParser(const ParserLimits& limits)
    : m_limits(limits)
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
}

const http_parser_settings& RequestParser::settings()
{
    static const http_parser_settings shared = []
    {
        http_parser_settings s {};
        http_parser_settings_init(&s);
        s.on_url = &RequestParser::onUrl;
        s.on_header_field = &RequestParser::onHeaderField;
        s.on_header_value = &RequestParser::onHeaderValue;
        s.on_headers_complete = &RequestParser::onHeadersComplete;
        s.on_body = &RequestParser::onBody;
        s.on_message_complete = &RequestParser::onMessageComplete;
        return s;
    }();
    return shared;
}

// Leaves the status for failedResult, which tells a limit from a syntax error by it, and stops the
// parser through the callback's return value.
int RequestParser::fail(int status)
{
    m_status = status;
    return STOP;
}

int RequestParser::onUrl(http_parser* parser, const char* at, size_t length)
{
    auto& p = self(parser);
    // Exceptions must not pass through the C library's frames, so each callback that may allocate
    // turns them into a 500.
    try
    {
        return appendWithin(p.m_target, at, length, p.m_limits.maxUrlSize) ? 0 : p.fail(414);
    }
    catch (...)
    {
        return p.fail(500);
    }
}

int RequestParser::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    auto& p = self(parser);
    try
    {
        // Names and values may arrive in pieces when the input is split. A name piece after a
        // value piece is the only sign that the previous header has ended, so that header is
        // stored before the new name is collected.
        if (p.m_valueInProgress)
        {
            p.commitHeader();
            p.m_valueInProgress = false;
        }
        // Checked after the commit so that the previous header is counted: with a limit of 2, the
        // first piece of a third name gives 431.
        if (p.m_headerCount >= p.m_limits.maxHeaderCount)
        {
            return p.fail(431);
        }
        return appendWithin(p.m_pendingName, at, length, p.m_limits.maxHeaderNameSize) ? 0 : p.fail(431);
    }
    catch (...)
    {
        return p.fail(500);
    }
}

int RequestParser::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    auto& p = self(parser);
    try
    {
        p.m_valueInProgress = true;
        return appendWithin(p.m_pendingValue, at, length, p.m_limits.maxHeaderValueSize) ? 0 : p.fail(431);
    }
    catch (...)
    {
        return p.fail(500);
    }
}

// Moves the pending pair into the map under its lower-case name. A repeated header replaces the
// earlier value but still raises the count, so repeats cannot get round the limit.
void RequestParser::commitHeader()
{
    // A head without headers reaches this from headersComplete with nothing pending.
    if (m_pendingName.empty())
    {
        return;
    }
    auto name = lowered(std::move(m_pendingName));
    // Noted here because a later header of the same name would replace the value in the map; the
    // flag stays set.
    if (name == "transfer-encoding" && lowered(m_pendingValue).find("chunked") != std::string::npos)
    {
        m_chunked = true;
    }
    ++m_headerCount;
    m_headers.insert_or_assign(std::move(name), std::move(m_pendingValue));
    // Moved-from strings have unspecified contents, and the next header is appended to these.
    m_pendingName.clear();
    m_pendingValue.clear();
}

int RequestParser::onHeadersComplete(http_parser* parser)
{
    auto& p = self(parser);
    try
    {
        return p.headersComplete();
    }
    catch (...)
    {
        return p.fail(500);
    }
}

// Runs once the blank line is read. No further name follows the last header, so it is committed
// here; then method, length and the limits on the body are settled before the pause.
int RequestParser::headersComplete()
{
    commitHeader();
    m_valueInProgress = false;
    m_methodSupported = true;
    switch (m_parser.method)
    {
        case HTTP_DELETE: m_method = Method::DELETE; break;
        case HTTP_GET: m_method = Method::GET; break;
        case HTTP_POST: m_method = Method::POST; break;
        case HTTP_PUT: m_method = Method::PUT; break;
        case HTTP_PATCH: m_method = Method::PATCH; break;
        default:
            // GET is only a placeholder; methodSupported() has to be checked with it, as findRoute
            // does.
            m_method = Method::GET;
            m_methodSupported = false;
            break;
    }
    // Without the header the parser holds all ones.
    const bool hasLength = m_parser.content_length != std::numeric_limits<uint64_t>::max();
    m_declared = hasLength ? m_parser.content_length : 0;
    // The status is set without stopping the parser, so the pause still happens and execute turns
    // the status into LimitExceeded. Chunked bodies are refused whatever their size, since no
    // length is known in advance.
    if (m_chunked)
    {
        m_status = 411;
    }
    else if (m_declared > m_limits.maxBodySize)
    {
        m_status = 413;
    }
    m_pausedAtHead = true;
    http_parser_pause(&m_parser, 1);
    return 0;
}

int RequestParser::onBody(http_parser* parser, const char* at, size_t length)
{
    auto& p = self(parser);
    try
    {
        return appendWithin(p.m_body, at, length, p.m_limits.maxBodySize) ? 0 : p.fail(413);
    }
    catch (...)
    {
        return p.fail(500);
    }
}

int RequestParser::onMessageComplete(http_parser* parser)
{
    // The parser stays paused after this, so a later execute consumes nothing and reports
    // MessageComplete again.
    auto& p = self(parser);
    p.m_messageComplete = true;
    http_parser_pause(parser, 1);
    return 0;
}

ParseResult RequestParser::failedResult() const
{
    return m_status != 0 ? ParseResult::LimitExceeded : ParseResult::Malformed;
}

// Translates the library's state into a ParseResult. A pause means the end of the head or of the
// message, told apart by m_messageComplete; any error other than a pause is final, and m_failed
// makes later calls repeat the result.
ParseResult RequestParser::execute(const char* data, size_t n)
{
    // An empty buffer means end of input to this parser, so it is not handed over.
    const size_t consumed = n == 0 ? 0 : http_parser_execute(&m_parser, &settings(), data, n);
    const auto error = HTTP_PARSER_ERRNO(&m_parser);
    if (error == HPE_PAUSED)
    {
        if (m_messageComplete)
        {
            return ParseResult::MessageComplete;
        }
        // Paused at the end of the head: what follows waits for resume().
        if (consumed < n)
        {
            // The library stopped inside this buffer, and the caller may reuse its memory, so the
            // unread rest is copied.
            m_kept.append(data + consumed, n - consumed);
        }
        m_headReported = true;
        if (m_status != 0)
        {
            m_failed = true;
            return ParseResult::LimitExceeded;
        }
        return ParseResult::HeadComplete;
    }
    if (error == HPE_OK)
    {
        return m_messageComplete ? ParseResult::MessageComplete : ParseResult::NeedMore;
    }
    m_failed = true;
    if (error == HPE_HEADER_OVERFLOW && m_status == 0)
    {
        // The parser's own bound on the whole head.
        m_status = 431;
    }
    return failedResult();
}

ParseResult RequestParser::feed(const char* data, size_t n)
{
    if (m_failed)
    {
        return failedResult();
    }
    if (m_pausedAtHead)
    {
        // Input that arrives before resume() is queued behind the rest of the head's buffer, which
        // keeps the byte order. NeedMore here does not ask for input to finish the head: the
        // request moves on only through resume().
        m_kept.append(data, n);
        if (m_headReported)
        {
            return ParseResult::NeedMore;
        }
        m_headReported = true;
        if (m_status != 0)
        {
            m_failed = true;
            return ParseResult::LimitExceeded;
        }
        return ParseResult::HeadComplete;
    }
    return execute(data, n);
}

ParseResult RequestParser::resume()
{
    if (m_failed)
    {
        return failedResult();
    }
    if (!m_pausedAtHead)
    {
        return m_messageComplete ? ParseResult::MessageComplete : ParseResult::NeedMore;
    }
    m_pausedAtHead = false;
    // Must come before execute, because a paused parser consumes nothing.
    http_parser_pause(&m_parser, 0);
    try
    {
        if (m_declared != 0)
        {
            // A declared 1 MiB is reserved whole, a declared 200 MiB only up to 64 MiB. Reserving
            // spares the copies of a growing string.
            m_body.reserve(std::min(m_declared, MAX_UPFRONT_RESERVE));
        }
    }
    catch (...)
    {
        m_failed = true;
        m_status = 500;
        return ParseResult::LimitExceeded;
    }
    // Moved into a local so that the data stays in place while execute runs and m_kept is empty
    // afterwards. The kept bytes may already hold the whole body, so the result can be
    // MessageComplete at once.
    const std::string kept = std::move(m_kept);
    m_kept.clear();
    return execute(kept.data(), kept.size());
}

} // namespace kelto::uds_http
