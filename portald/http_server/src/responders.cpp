// Writes buffered and chunked answers with the common headers, pumps streamed
// bodies one chunk per worker turn, and settles each owed answer exactly once.
#include "responders.hpp"

#include <chrono>
#include <ctime>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "log_throttle/logThrottle.hpp"
#include "serverLog.hpp"

namespace portald::http
{
namespace
{
// The status is narrowed to 16 bits, so callers must pass a value that fits; the reason text comes
// from reasonPhrase for the same number.
restinio::http_status_line_t statusLine(int32_t status)
{
    return restinio::http_status_line_t {restinio::http_status_code_t {static_cast<std::uint16_t>(status)},
                                         std::string(reasonPhrase(status))};
}

// A template because buffered and chunked answers use different builder types. Any status line
// must be settled separately, since this adds headers and nothing else.
template<typename Builder>
void writeHead(Builder& builder, const HeaderList& headers)
{
    builder.append_header("Server", "kelto-manager-portald");
    builder.header().set_field(restinio::http_field::date, httpDateNow());
    for (const auto& [name, value] : headers)
    {
        builder.append_header(name, value);
    }
}

// Sets the status line again because the builder may have been created with a provisional one:
// RestinioResponder starts at 200, and a handler's 404 replaces it here. The body is moved out, so
// the response must not be reused afterwards.
void finishBuffered(restinio::response_builder_t<restinio::restinio_controlled_output_t>& builder,
                    HttpResponse& response,
                    restinio::write_status_cb_t written = {})
{
    builder.header().status_line(statusLine(response.status));
    writeHead(builder, response.headers);
    if (!response.body.empty())
    {
        builder.set_body(std::move(response.body));
    }
    builder.done(std::move(written));
}

// Settles the owed answer when the library never took the write.
void finishOwed(restinio::response_builder_t<restinio::restinio_controlled_output_t>& builder,
                HttpResponse& response,
                const OwedAnswer& owed)
{
    try
    {
        // The ledger entry is settled from the write callback, so a drain keeps waiting while the
        // bytes are still on their way.
        finishBuffered(builder, response, owed.settleAfterWrite());
    }
    catch (...)
    {
        // After a throw the callback may not run, and an unsettled entry would hold a drain for
        // its whole time. Should the callback run as well, the entry still settles once.
        owed.settleNow();
        throw;
    }
}

// The throttle is static, so all streams of the process share it and a burst of failures is
// reported as one line with a count. The event is recorded before the log check, so it is counted
// even when no log function is set.
void warnStreamAborted(const std::string& reason)
{
    static common::ProcessLogThrottle throttle;
    const auto granted = throttle.record();
    if (!granted.report || !Log::hasLogFunction())
    {
        return;
    }
    const auto window = granted.windowText();
    Log::warning(serverLogger(),
                 "Aborted %llu streamed response(s) %s. No terminating chunk is sent, so the peer sees a truncated "
                 "body and retries. Last reason: %s",
                 KELTO_LOG_SITE,
                 static_cast<unsigned long long>(granted.occurrences),
                 window.c_str(),
                 reason.c_str());
}

// Rethrows to get the exception's type back. The pointer must not be null, which holds for callers
// passing current_exception() inside a catch block; an empty what() gives the fallback.
std::string reasonOf(const std::exception_ptr& error, const char* fallback)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        return text.empty() ? fallback : text;
    }
    catch (...)
    {
        return fallback;
    }
}
} // namespace

// This path has no OwedAnswer: no write callback is passed, so a drain does not count these
// answers.
restinio::request_handling_status_t answerAtOnce(const restinio::request_handle_t& request,
                                                HttpResponse response,
                                                bool closeAfter)
{
    auto builder = request->create_response<restinio::restinio_controlled_output_t>(statusLine(response.status));
    if (closeAfter)
    {
        builder.connection_close();
    }
    finishBuffered(builder, response);
    return restinio::request_accepted();
}

// Uses its own name tables, so the process locale cannot change the text. tm_year counts from 1900
// and tm_mon from 0: 126 and 11 give Dec 2026.
std::string httpDateNow()
{
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm {};
    gmtime_r(&now, &tm);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                       days[tm.tm_wday],
                       tm.tm_mday,
                       months[tm.tm_mon],
                       tm.tm_year + 1900,
                       tm.tm_hour,
                       tm.tm_min,
                       tm.tm_sec);
}

void StreamRegistry::track(const std::shared_ptr<StreamPump>& pump)
{
    std::lock_guard lock(m_mutex);
    // Ended streams are swept out on each addition, which keeps the list from growing with every
    // stream ever served.
    m_pumps.remove_if([](const std::weak_ptr<StreamPump>& entry) { return entry.expired(); });
    m_pumps.push_back(pump);
}

// The list is swapped out so that responses and sources are destroyed without the mutex held.
// cutOff takes no lock, so no pump may be running at this time; stopAccepting calls this after
// joining the I/O and worker threads.
void StreamRegistry::abortAll()
{
    std::list<std::weak_ptr<StreamPump>> pumps;
    {
        std::lock_guard lock(m_mutex);
        pumps.swap(m_pumps);
    }
    for (const auto& entry : pumps)
    {
        if (auto pump = entry.lock())
        {
            pump->cutOff();
        }
    }
}

StreamPump::StreamPump(ChunkedBuilder response,
                       std::shared_ptr<IByteSource> source,
                       uint64_t chunkSize,
                       WorkerPool& workers)
    : m_response(std::move(response))
    , m_source(std::move(source))
    , m_chunkSize(chunkSize)
    , m_workers(workers)
{
}

void StreamPump::cutOff()
{
    m_response.reset();
    m_source.reset();
}

// One turn reads one chunk and flushes it; afterWrite posts the next turn. A slow peer therefore
// occupies no worker between chunks. With 64 KB chunks and a source that fills its reads, 150 KB
// goes out as 64, 64 and 22, and a fourth read returning 0 ends the body.
void StreamPump::pumpOnce()
{
    if (!m_response || !m_source)
    {
        return;
    }
    std::string buffer(m_chunkSize, '\0');
    uint64_t n = 0;
    try
    {
        n = m_source->read(buffer.data(), m_chunkSize);
    }
    catch (...)
    {
        // The status line may already be sent, so a read failure cannot become an error answer;
        // the body is cut short instead.
        warnStreamAborted(reasonOf(std::current_exception(), "non-standard exception while reading the resource"));
        cutOff();
        return;
    }
    try
    {
        if (n > 0)
        {
            // The clamp keeps a source that reports more than it was asked for from growing the
            // buffer and sending bytes it did not write.
            buffer.resize(std::min<uint64_t>(n, m_chunkSize));
            m_response->append_chunk(std::move(buffer));
            // The captured pointer keeps the pump alive during the write, as the registry holds it
            // weakly.
            m_response->flush([self = shared_from_this()](const restinio::asio_ns::error_code& ec)
                              { self->afterWrite(ec); });
        }
        else
        {
            m_response->done();
            cutOff();
        }
    }
    catch (...)
    {
        warnStreamAborted(reasonOf(std::current_exception(), "non-standard exception while writing to the connection"));
        cutOff();
    }
}

void StreamPump::afterWrite(const restinio::asio_ns::error_code& ec)
{
    if (ec)
    {
        if (Log::hasLogFunction())
        {
            const auto text = ec.message();
            Log::debugVerbose(serverLogger(), "A streamed response ended early: %s", KELTO_LOG_SITE, text.c_str());
        }
        m_source.reset();
        m_response.reset();
        return;
    }
    // Posted rather than called, so the next read, which may block, runs on a worker and not on
    // the thread that delivers write results.
    restinio::asio_ns::post(m_workers, [self = shared_from_this()] { self->pumpOnce(); });
}

// Shared with the write callback, which can outlive the responder. The exchange lets one of
// several callers reach the ledger.
struct OwedAnswer::Entry
{
    std::shared_ptr<AnswerLedger> ledger;
    std::atomic<bool> settled {false};

    void settle()
    {
        if (!settled.exchange(true))
        {
            ledger->settle();
        }
    }
};

OwedAnswer::OwedAnswer(std::shared_ptr<AnswerLedger> ledger)
    : m_entry(std::make_shared<Entry>())
{
    m_entry->ledger = std::move(ledger);
    m_entry->ledger->owe();
}

// Covers a handler that drops its responder without answering. Once take() has succeeded, settling
// is up to the write callback or settleNow.
OwedAnswer::~OwedAnswer()
{
    if (!m_answered.load())
    {
        m_entry->settle();
    }
}

restinio::write_status_cb_t OwedAnswer::settleAfterWrite() const
{
    // The error code is ignored: a failed write ends the debt just as a successful one does.
    return [entry = m_entry](const restinio::asio_ns::error_code&) { entry->settle(); };
}

void OwedAnswer::settleNow() const
{
    m_entry->settle();
}

RestinioResponder::RestinioResponder(const restinio::request_handle_t& request, std::shared_ptr<AnswerLedger> ledger)
    : m_builder(request->create_response<restinio::restinio_controlled_output_t>(statusLine(200)))
    , m_owed(std::move(ledger))
{
}

void RestinioResponder::send(HttpResponse response)
{
    if (!m_owed.take())
    {
        return;
    }
    finishOwed(m_builder, response, m_owed);
}

RestinioStreamableResponder::RestinioStreamableResponder(restinio::request_handle_t request,
                                                         WorkerPool& workers,
                                                         uint64_t defaultChunkSize,
                                                         std::shared_ptr<StreamRegistry> registry,
                                                         std::shared_ptr<AnswerLedger> ledger)
    : m_request(std::move(request))
    , m_workers(workers)
    , m_defaultChunkSize(defaultChunkSize)
    , m_registry(std::move(registry))
    , m_owed(std::move(ledger))
{
}

void RestinioStreamableResponder::send(HttpResponse response)
{
    if (!m_owed.take())
    {
        return;
    }
    try
    {
        // The builder is created at answer time because send and stream need different builder
        // types.
        auto builder =
            m_request->create_response<restinio::restinio_controlled_output_t>(statusLine(response.status));
        m_request.reset();
        finishOwed(builder, response, m_owed);
    }
    catch (...)
    {
        m_owed.settleNow();
        throw;
    }
}

void RestinioStreamableResponder::stream(StreamResponse response)
{
    if (!response.source)
    {
        if (Log::hasLogFunction())
        {
            Log::error(serverLogger(), "A streamed response was requested without a byte source.", KELTO_LOG_SITE);
        }
        // send() claims the answer itself, so this must come before take(); claimed first, the
        // error answer would be dropped as a second one.
        send(internalErrorResponse());
        return;
    }
    if (!m_owed.take())
    {
        return;
    }
    // A stream is cut off at a stop, not waited for.
    m_owed.settleNow();
    auto builder = m_request->create_response<restinio::chunked_output_t>(statusLine(response.status));
    m_request.reset();
    writeHead(builder, response.headers);
    auto pump = std::make_shared<StreamPump>(std::move(builder),
                                             std::move(response.source),
                                             response.chunkSize != 0 ? response.chunkSize : m_defaultChunkSize,
                                             m_workers);
    // Tracked before the first turn is posted, so abortAll can find the stream from its start.
    m_registry->track(pump);
    restinio::asio_ns::post(m_workers, [pump] { pump->pumpOnce(); });
}

} // namespace portald::http
