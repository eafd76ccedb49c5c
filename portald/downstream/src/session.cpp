// One exchange of the Unix-socket client with a local service: connect (pausing
// while the backlog is full), write, parse one response, report once to the caller.
#include "session.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/write.hpp>

#include <uds_http_client/busyConnect.hpp>

#include "requestHead.hpp"

namespace portald::downstream
{
namespace
{
// The limit covers header names and values summed over the whole response; separators are not
// counted. A sum of 16384 passes and 16385 does not.
constexpr std::size_t kMaxHeaderBytes = 16384;

// A negative timeout counts as 0 and expires at once. The limit is tested by subtraction, because
// computing now + wait first could overflow the clock's range before any comparison.
asio::steady_timer::time_point deadlineAfter(int32_t timeoutMs)
{
    const auto now = asio::steady_timer::clock_type::now();
    const auto wait = std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0));
    if (wait > asio::steady_timer::time_point::max() - now)
    {
        return asio::steady_timer::time_point::max();
    }
    return now + wait;
}

// Only ASCII letters change, whatever the locale: 'C' becomes 'c', while '-' and digits stay as
// they are.
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

// The request is moved into its member first, and the response timeout and the head are then read
// from that member, so the declaration order in the class matters. A request timeout of 1 or more
// wins over the configured one; 0 or less falls back to it.
Session::Session(asio::io_context& context,
                 const DownstreamConfig& config,
                 DownstreamRequest request,
                 std::shared_ptr<const void> keepAlive,
                 DownstreamCompletion onDone)
    : m_strand(asio::make_strand(context))
    , m_socket(m_strand)
    , m_timer(m_strand)
    , m_busyTimer(m_strand)
    , m_request(std::move(request))
    , m_connectTimeoutMs(config.connectTimeoutMs)
    , m_writeTimeoutMs(config.writeTimeoutMs)
    , m_responseTimeoutMs(m_request.responseTimeoutMs >= 1 ? m_request.responseTimeoutMs : config.responseTimeoutMs)
    , m_maxResponseBodyBytes(config.maxResponseBodyBytes)
    , m_keepAlive(std::move(keepAlive))
    , m_onDone(std::move(onDone))
    , m_head(buildRequestHead(m_request))
{
    http_parser_init(&m_parser, HTTP_RESPONSE);
    // The parser's callbacks are static functions and find their session through this pointer. It
    // stays valid because the parser is a member of the session.
    m_parser.data = this;
}

// The table is built once, on first use, and shared by all sessions. Callbacks not assigned here
// stay null, which the parser skips.
const http_parser_settings& Session::parserSettings()
{
    static const http_parser_settings settings = []
    {
        http_parser_settings s {};
        s.on_header_field = &Session::onHeaderField;
        s.on_header_value = &Session::onHeaderValue;
        s.on_headers_complete = &Session::onHeadersComplete;
        s.on_body = &Session::onBody;
        s.on_message_complete = &Session::onMessageComplete;
        return s;
    }();
    return settings;
}

// The session must already be owned by a shared_ptr, since shared_from_this() is what keeps it
// alive through each pending handler.
void Session::start()
{
    asio::dispatch(m_strand,
                   [self = shared_from_this()]
                   {
                       // The connect deadline is armed once, before the first attempt, so retries
                       // after a busy backlog share it instead of each getting a new one.
                       self->arm(Phase::Connect, self->m_connectTimeoutMs);
                       self->connect();
                   });
}

void Session::connect()
{
    asio::local::stream_protocol::endpoint endpoint;
    try
    {
        endpoint = asio::local::stream_protocol::endpoint(m_request.socketPath);
    }
    catch (const std::exception&)
    {
        // Longer than a Unix socket address holds.
        finish(DownstreamError::connect_failed);
        return;
    }
    m_socket.async_connect(endpoint, [self = shared_from_this()](const asio::error_code& error) { self->onConnect(error); });
}

void Session::onBusyPause(const asio::error_code& error)
{
    // finish() cancels the pause timer, so a session that has already reported must not connect
    // again.
    if (m_done || error == asio::error::operation_aborted)
    {
        return;
    }
    // The connect deadline passed during the pause: the backlog was full all along.
    if (m_timedOut)
    {
        finish(DownstreamError::connect_busy);
        return;
    }
    connect();
}

// One timer serves the three phases: entering a phase replaces the previous deadline, and the
// stored phase later tells phaseTimeout() which error to report.
void Session::arm(Phase phase, int32_t timeoutMs)
{
    m_phase = phase;
    m_timer.cancel();
    m_timer.expires_at(deadlineAfter(timeoutMs));
    m_timerArmed = true;
    // A wait that expired just before this cancel may still run with success;
    // the generation tells it apart from the current one.
    const auto generation = ++m_timerGeneration;
    m_timer.async_wait([self = shared_from_this(), generation](const asio::error_code& error)
                       { self->onTimer(error, generation); });
}

// Expiry does not report by itself. It sets m_timedOut and closes the socket, so the pending
// connect, write or read completes with an error and its handler reports the timeout. During a
// busy pause no socket operation is pending, and onBusyPause() reads the flag instead.
void Session::onTimer(const asio::error_code& error, uint64_t generation)
{
    if (error == asio::error::operation_aborted || generation != m_timerGeneration || !m_timerArmed || m_done)
    {
        return;
    }
    m_timerArmed = false;
    m_timedOut = true;
    asio::error_code ignored;
    m_socket.close(ignored);
}

DownstreamError Session::phaseTimeout() const
{
    switch (m_phase)
    {
        case Phase::Connect: return DownstreamError::connect_timeout;
        case Phase::Write: return DownstreamError::write_timeout;
        case Phase::Response: break;
    }
    return DownstreamError::response_timeout;
}

void Session::onConnect(const asio::error_code& error)
{
    if (m_done)
    {
        return;
    }
    // asio reports a full backlog's EAGAIN as ENOBUFS. A socket that cannot be made for want
    // of descriptors is the same to the caller: nothing went out, and it may work shortly.
    if (error == asio::error::no_buffer_space || error == asio::error::try_again
        || error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system)
    {
        const auto now = std::chrono::steady_clock::now();
        // The budget runs from the first busy result, not from start(), so later retries must
        // leave this time untouched.
        if (m_busyRetries == 0)
        {
            m_firstBusy = now;
        }
        if (m_timedOut || now - m_firstBusy >= uds_http_client::busyConnectBudget(m_connectTimeoutMs))
        {
            finish(DownstreamError::connect_busy);
            return;
        }
        asio::error_code ignored;
        // The refused socket is closed so that the next async_connect opens a fresh one.
        m_socket.close(ignored);
        // The count is raised after it is passed on: the first pause is computed from 0, the
        // second from 1.
        m_busyTimer.expires_after(uds_http_client::busyConnectPause(m_busyRetries++));
        m_busyTimer.async_wait([self = shared_from_this()](const asio::error_code& waited) { self->onBusyPause(waited); });
        return;
    }
    m_timer.cancel();
    m_timerArmed = false;
    if (error)
    {
        finish(m_timedOut ? DownstreamError::connect_timeout : DownstreamError::connect_failed);
        return;
    }
    arm(Phase::Write, m_writeTimeoutMs);
    // Head and body go out as two buffers without being joined. Both must stay in place until
    // onWrite(): the head is a member, and the body is a view whose bytes m_keepAlive holds.
    const std::array<asio::const_buffer, 2> buffers {asio::buffer(m_head),
                                                     asio::buffer(m_request.body.data(), m_request.body.size())};
    // asio's transfer_all writes at most 64 KiB per call.
    asio::async_write(m_socket, buffers,
                      [self = shared_from_this()](const asio::error_code& writeError, std::size_t)
                      { self->onWrite(writeError); });
}

void Session::onWrite(const asio::error_code& error)
{
    // The body's owner is released as soon as the write ends, not after the wait for the response.
    // The view is cleared with it so that it cannot point at freed bytes.
    m_keepAlive.reset();
    m_request.body = {};
    if (m_done)
    {
        return;
    }
    if (error)
    {
        finish(m_timedOut ? phaseTimeout() : DownstreamError::transport_error);
        return;
    }
    // This deadline covers the whole response. It is not armed again for each read, so a peer that
    // sends slowly cannot extend it.
    arm(Phase::Response, m_responseTimeoutMs);
    readSome();
}

void Session::readSome()
{
    m_socket.async_read_some(asio::buffer(m_readBuffer),
                             [self = shared_from_this()](const asio::error_code& error, std::size_t bytes)
                             { self->onRead(error, bytes); });
}

void Session::onRead(const asio::error_code& error, std::size_t bytes)
{
    if (m_done)
    {
        return;
    }
    if (error == asio::error::eof)
    {
        // A length of 0 tells the parser that the stream ended. A response without a declared
        // length is completed only by this call, whereas one cut short of its Content-Length stays
        // incomplete and becomes a protocol_error.
        http_parser_execute(&m_parser, &parserSettings(), nullptr, 0);
        finish(m_messageComplete ? DownstreamError::none : DownstreamError::protocol_error);
        return;
    }
    if (error == asio::error::operation_aborted)
    {
        if (m_timedOut)
        {
            finish(phaseTimeout());
        }
        return;
    }
    if (error)
    {
        finish(m_timedOut ? phaseTimeout() : DownstreamError::transport_error);
        return;
    }
    const auto parsed = http_parser_execute(&m_parser, &parserSettings(), m_readBuffer.data(), bytes);
    // Completion is tested first because onMessageComplete() pauses the parser, which leaves its
    // error code set. In the same way m_tooLarge comes before the general test, since a callback
    // that returns 1 also looks like a parser error.
    if (m_messageComplete)
    {
        finish(DownstreamError::none);
        return;
    }
    if (m_tooLarge)
    {
        finish(DownstreamError::response_too_large);
        return;
    }
    if (HTTP_PARSER_ERRNO(&m_parser) != HPE_OK || parsed != bytes)
    {
        finish(DownstreamError::protocol_error);
        return;
    }
    readSome();
}

bool Session::addHeaderBytes(std::size_t length)
{
    m_headerBytes += length;
    if (m_headerBytes > kMaxHeaderBytes)
    {
        m_tooLarge = true;
        return false;
    }
    return true;
}

void Session::commitHeader()
{
    // Names are stored in lower case, so a reader of the response can look them up in one
    // spelling.
    std::transform(m_field.begin(), m_field.end(), m_field.begin(), lowered);
    m_response.headers.emplace_back(std::move(m_field), std::move(m_value));
    // The strings were moved from, so they are cleared explicitly before the next header is
    // appended to them.
    m_field.clear();
    m_value.clear();
    m_valueInProgress = false;
}

int Session::onHeaderField(http_parser* parser, const char* data, std::size_t length)
{
    auto& self = *static_cast<Session*>(parser->data);
    // The parser may deliver a name in pieces when it spans two reads, such as "Content-Le" and
    // "ngth", so pieces are appended. A name piece arriving after a value marks the start of the
    // next header, and the finished pair is stored first.
    if (self.m_valueInProgress)
    {
        self.commitHeader();
    }
    if (!self.addHeaderBytes(length))
    {
        return 1;
    }
    self.m_field.append(data, length);
    return 0;
}

int Session::onHeaderValue(http_parser* parser, const char* data, std::size_t length)
{
    auto& self = *static_cast<Session*>(parser->data);
    self.m_valueInProgress = true;
    if (!self.addHeaderBytes(length))
    {
        return 1;
    }
    self.m_value.append(data, length);
    return 0;
}

int Session::onHeadersComplete(http_parser* parser)
{
    auto& self = *static_cast<Session*>(parser->data);
    // No further name follows the last header to trigger its commit, so it is stored here. A
    // response without headers leaves both tests false.
    if (self.m_valueInProgress || !self.m_field.empty())
    {
        self.commitHeader();
    }
    return 0;
}

int Session::onBody(http_parser* parser, const char* data, std::size_t length)
{
    auto& self = *static_cast<Session*>(parser->data);
    // The body never holds more than the maximum, so the difference cannot wrap.
    if (length > self.m_maxResponseBodyBytes - self.m_response.body.size())
    {
        self.m_tooLarge = true;
        return 1;
    }
    self.m_response.body.append(data, length);
    return 0;
}

int Session::onMessageComplete(http_parser* parser)
{
    auto& self = *static_cast<Session*>(parser->data);
    self.m_response.status = static_cast<int32_t>(parser->status_code);
    self.m_messageComplete = true;
    // Whatever follows the response is not read.
    http_parser_pause(parser, 1);
    return 0;
}

// Each outcome is reported through here, and the m_done flag makes the first one win. Handlers
// that still run afterwards see the flag and return.
void Session::finish(DownstreamError error)
{
    if (m_done)
    {
        return;
    }
    m_done = true;
    if (m_timerArmed)
    {
        m_timer.cancel();
        m_timerArmed = false;
    }
    m_busyTimer.cancel();
    asio::error_code ignored;
    m_socket.close(ignored);
    m_keepAlive.reset();
    // The callback is moved out before the call, so whatever it captured is released when this
    // function returns, even if pending handlers keep the session alive longer.
    auto onDone = std::move(m_onDone);
    m_onDone = nullptr;
    // A failed exchange hands over an empty response, so headers or body parsed before the failure
    // do not reach the caller.
    if (error != DownstreamError::none)
    {
        m_response = {};
    }
    if (onDone)
    {
        onDone(error, std::move(m_response));
    }
}

} // namespace portald::downstream
