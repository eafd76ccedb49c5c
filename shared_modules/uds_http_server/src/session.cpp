// One connection's request: reads within the deadlines, admits it against the class and
// route caps and the budget, dispatches it and writes the one answer.
#include "session.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/write.hpp>

#include "responseWriter.hpp"
#include "saturating.hpp"
#include "sessionResponder.hpp"

namespace kelto::uds_http
{
namespace
{
using ull = unsigned long long;

// Yields the word used in log lines; a class value other than 1 or 2 reads as data, in line with
// classLimits().
const char* className(uint8_t cls)
{
    switch (cls)
    {
        case 1: return "control";
        case 2: return "liveness";
        default: return "data";
    }
}

// Text sent to the client with a 413. Unlike className(), a value outside 0 to 2 gets a neutral
// wording instead of being called data.
const char* bodyCapMessage(uint8_t cls)
{
    switch (cls)
    {
        case 0: return "Request body exceeds the data-class limit";
        case 1: return "Request body exceeds the control-class limit";
        case 2: return "Request body exceeds the liveness-class limit";
        default: return "Request body exceeds the class limit";
    }
}

const char* sessionCapMessage(uint8_t cls)
{
    switch (cls)
    {
        case 0: return "Data session limit reached";
        case 1: return "Control session limit reached";
        case 2: return "Liveness session limit reached";
        default: return "Session limit reached";
    }
}

// An unlisted class value gets the data-class limits, matching the fallback to slot 0 in
// admitAndResume().
const RouteClassLimits& classLimits(const UdsHttpServerConfig& config, uint8_t cls)
{
    switch (cls)
    {
        case 1: return config.controlClass;
        case 2: return config.livenessClass;
        default: return config.dataClass;
    }
}

// Client text for the status the parser reports in respondLimit(); a status without its own case
// falls back to the malformed-request wording.
const char* limitMessage(int status)
{
    switch (status)
    {
        case 414: return "Request target is too long";
        case 431: return "Request headers are too large";
        case 411: return "Content-Length is required; chunked transfer encoding is not supported";
        case 413: return "Request body is too large";
        case 500: return "Internal error";
        default: return "Malformed HTTP request";
    }
}

// Needs to tell apart just the two reading phases: onTimeout() returns before its use of this name
// when a handler is awaited or a response is being written.
const char* phaseName(int phase)
{
    return phase == Session::READING_HEAD ? "reading the request head" : "reading the request body";
}

// Turns a number of seconds into a deadline without overflowing the clock. A value of 0 gives the
// present moment, so it expires at once and does not mean "no limit".
asio::steady_timer::time_point deadlineAfter(uint64_t seconds)
{
    using Clock = asio::steady_timer::clock_type;
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    // With 1000 seconds of room left on the clock, 999 is added normally, while 1000 or a huge
    // configured value gives the clock's maximum instead of wrapping into the past.
    if (seconds >= static_cast<uint64_t>(room))
    {
        return Clock::time_point::max();
    }
    return now + std::chrono::seconds(seconds);
}

// Keeps the query string out of the log: "/items?id=7" becomes "/items". Without a '?', find()
// returns npos and substr() keeps the whole target.
std::string pathOf(const std::string& target)
{
    return target.substr(0, target.find('?'));
}
} // namespace

// Members are initialised in the header's order, so m_runtime and m_state must stay declared
// first: the strand, timer, parser and buffer read them, the parameters having been moved from by
// then.
Session::Session(std::shared_ptr<Runtime> runtime, std::shared_ptr<ServerState> state, Socket socket)
    : m_runtime(std::move(runtime))
    , m_state(std::move(state))
    , m_strand(asio::make_strand(m_runtime->io))
    , m_socket(std::move(socket))
    , m_timer(m_runtime->io)
    , m_parser(parserLimitsOf(m_state->config))
    // An empty buffer would make every read return at once with nothing.
    , m_readBuffer(std::max<uint64_t>(m_state->config.bufferSize, 1), 0)
{
}

// The session must already be owned by a shared_ptr, since arming and reading call
// shared_from_this(). Its id and its share of preHandlerSessions and liveSessions must be in place
// too, because a failure here leads to finish(), which gives them back.
void Session::start()
{
    try
    {
        armTimer(READING_HEAD, m_state->config.headerTimeout);
        doRead();
    }
    catch (...)
    {
        // r.report decides whether a line is logged, and r.count lets that line stand for several
        // events. The other reports in this class follow the same pattern.
        if (auto r = m_state->bringupFailures.record(); r.report)
        {
            Log::error(m_state->logger,
                       "Could not bring up %llu accepted %s connection(s) %s.",
                       KELTO_LOG_SITE,
                       static_cast<ull>(r.count),
                       m_state->config.serverName.c_str(),
                       r.windowText().c_str());
        }
        if (!m_answered)
        {
            abandon();
        }
    }
}

// One timer serves all phases. Moving its expiry cancels the wait of the previous phase, so a
// session has one deadline at a time.
void Session::armTimer(Phase phase, uint64_t seconds)
{
    m_phase = phase;
    m_phaseSeconds = seconds;
    m_timer.expires_at(deadlineAfter(seconds));
    // Cancelling cannot recall an expiry that is already queued without an error. If the head's
    // wait carried 1 and the body's arming made this 2, the late expiry compares 1 with 2 and does
    // nothing.
    const auto generation = ++m_timerGeneration;
    m_timer.async_wait(asio::bind_executor(m_strand,
                                           [self = shared_from_this(), generation](const std::error_code& error)
                                           {
                                               if (!error && generation == self->m_timerGeneration)
                                               {
                                                   self->onTimeout();
                                               }
                                           }));
}

// What an expiry means depends on the phase: a stalled write or an incomplete request is closed
// without an answer, while a silent handler earns the client a 504.
void Session::onTimeout()
{
    if (m_phase == WRITING_RESPONSE)
    {
        // The pending write then fails and is not reported.
        abandon();
        return;
    }
    if (m_answered)
    {
        return;
    }
    if (m_phase == AWAITING_HANDLER)
    {
        if (auto r = m_state->responseTimeouts.record(); r.report)
        {
            Log::warning(m_state->logger,
                         "%llu request(s) %s were not answered within their response backstop and were closed with 504 "
                         "(last: %s, %zu s). Their handler is stuck or lost the responder.",
                         KELTO_LOG_SITE,
                         static_cast<ull>(r.count),
                         r.windowText().c_str(),
                         m_route != nullptr ? m_route->path.c_str() : "",
                         m_phaseSeconds);
        }
        // The session counts as answered from here on, so a late send() from the handler reaches
        // respond() and is ignored.
        respond(errorResponse(504, "Handler did not respond in time"));
        return;
    }
    if (auto r = m_state->phaseTimeouts.record(); r.report)
    {
        Log::warning(m_state->logger,
                     "Closed %llu connection(s) %s that timed out before a response was due (last phase: %s).",
                     KELTO_LOG_SITE,
                     static_cast<ull>(r.count),
                     r.windowText().c_str(),
                     phaseName(m_phase));
    }
    abandon();
}

// At most one read may be pending, as they share m_readBuffer. The captured shared pointer keeps
// the session and that buffer alive until the read completes.
void Session::doRead()
{
    m_socket.async_read_some(asio::buffer(m_readBuffer),
                             asio::bind_executor(m_strand,
                                                 [self = shared_from_this()](const std::error_code& error, size_t n)
                                                 { self->onRead(error, n); }));
}

void Session::onRead(const std::error_code& error, size_t n)
{
    // A timeout or shutdown may have answered while this read was pending; parsing its bytes now
    // could dispatch a request that already has its answer.
    if (m_answered)
    {
        return;
    }
    // End of stream arrives as an error too, so a peer that closes before its request is complete
    // gets no response.
    if (error)
    {
        abandon();
        return;
    }
    onParsed(m_parser.feed(m_readBuffer.data(), n));
}

// Drives the request forward: the parser pauses once after the head so that the route and caps are
// checked before the body is taken in, and admitAndResume() then feeds the next result back into
// this method.
void Session::onParsed(ParseResult result)
{
    switch (result)
    {
        case ParseResult::NeedMore: doRead(); return;
        case ParseResult::HeadComplete:
        {
            const auto lookup =
                findRoute(m_state->routes, m_parser.target(), m_parser.methodSupported(), m_parser.method());
            if (lookup.route == nullptr)
            {
                respondNoRoute(lookup);
            }
            else
            {
                admitAndResume(*lookup.route);
            }
            return;
        }
        case ParseResult::MessageComplete: dispatch(); return;
        case ParseResult::LimitExceeded: respondLimit(); return;
        case ParseResult::Malformed:
            if (auto r = m_state->malformed.record(); r.report)
            {
                Log::debug(m_state->logger,
                           "Rejected %llu malformed HTTP request(s) %s with 400.",
                           KELTO_LOG_SITE,
                           static_cast<ull>(r.count),
                           r.windowText().c_str());
            }
            respond(errorResponse(400, "Malformed HTTP request"));
            return;
    }
}

// The parser picks the status. This can happen before a route is known, so the log names the path
// taken from the target.
void Session::respondLimit()
{
    const int status = m_parser.status();
    if (auto r = m_state->limitExceeded.record(); r.report)
    {
        Log::warning(m_state->logger,
                     "Rejected %llu request(s) %s for exceeding a configured limit (last: %d on '%.128s').",
                     KELTO_LOG_SITE,
                     static_cast<ull>(r.count),
                     r.windowText().c_str(),
                     status,
                     pathOf(m_parser.target()).c_str());
    }
    respond(errorResponse(status, limitMessage(status)));
}

// A path that exists under other methods gives 405 with an Allow header; an unknown path gives
// 404.
void Session::respondNoRoute(const RouteLookup& lookup)
{
    const int status = lookup.pathKnown ? 405 : 404;
    if (auto r = m_state->noRoute.record(); r.report)
    {
        Log::warning(m_state->logger,
                     "Answered %llu request(s) %s with %d: no route for %s '%.128s'.",
                     KELTO_LOG_SITE,
                     static_cast<ull>(r.count),
                     r.windowText().c_str(),
                     status,
                     methodName(m_parser.method()),
                     pathOf(m_parser.target()).c_str());
    }
    if (lookup.pathKnown)
    {
        auto response = errorResponse(405, "Method not allowed for this endpoint");
        std::string allow;
        for (const auto method : lookup.allowed)
        {
            // The separator is skipped for the first entry, so GET and POST give "GET, POST".
            allow.append(allow.empty() ? "" : ", ").append(methodName(method));
        }
        response.headers.emplace_back("Allow", std::move(allow));
        respond(std::move(response));
    }
    else
    {
        respond(errorResponse(404, "Unknown endpoint"));
    }
    // Its data is discarded: the session is answered.
    doRead();
}

// Checks run from the declared size through the class and route session counts to the budget.
// Counts taken before a refusal are not undone here: the flags and pointers set along the way tell
// finish() what to give back when the connection closes.
void Session::admitAndResume(const RouteEntry& route)
{
    const auto& config = m_state->config;
    const auto cls = static_cast<uint8_t>(route.options.routeClass);
    const auto& limits = classLimits(config, cls);
    const uint64_t declared = m_parser.declared();

    // A route's own cap replaces the class cap, even when larger; 0 means it has none. With a
    // route cap of 0 and a class cap of 1000, a declared 1000 passes and 1001 is refused.
    const uint64_t cap = route.options.maxBodyBytes != 0 ? route.options.maxBodyBytes : limits.maxBodyBytes;
    if (declared > cap)
    {
        if (auto r = m_state->classBodyCap.record(); r.report)
        {
            Log::warning(m_state->logger,
                         "Rejected %llu request(s) with 413 %s: the declared body exceeds the %s-class cap (last: %zu > "
                         "%zu byte(s) on '%s').",
                         KELTO_LOG_SITE,
                         static_cast<ull>(r.count),
                         r.windowText().c_str(),
                         className(cls),
                         declared,
                         cap,
                         route.path.c_str());
        }
        respond(errorResponse(413, bodyCapMessage(cls)));
        doRead();
        return;
    }

    // Guards the array index. The chosen slot is stored because finish() must decrement the same
    // one.
    m_routeClass = cls < m_state->classSessions.size() ? cls : 0;
    // Set before the increment's result is judged, since a refused session has been counted as
    // well.
    m_classCounted = true;
    // Adding first and testing the result keeps concurrent sessions from sharing the last place.
    // With a limit of 4, the fourth sees 4 and passes, the fifth sees 5 and gets 503. A limit of 0
    // switches the check off, but the session is still counted.
    if (m_state->classSessions[m_routeClass].fetch_add(1) + 1 > limits.maxSessions && limits.maxSessions != 0)
    {
        reportClassSessionCap(route.options.routeClass, limits.maxSessions);
        respond(errorResponse(503, sessionCapMessage(cls)));
        doRead();
        return;
    }

    if (route.sessions)
    {
        // Stored before the increment so that finish() returns the count on refusal too. Sharing
        // ownership keeps the counter alive until then.
        m_routeCounter = route.sessions;
        if (route.sessions->fetch_add(1) + 1 > route.options.maxSessions)
        {
            reportClassSessionCap(route.options.routeClass, route.options.maxSessions);
            respond(errorResponse(503, sessionCapMessage(cls)));
            doRead();
            return;
        }
    }

    if (limits.budgeted)
    {
        // The charge is the fixed overhead plus the declared body, so an overhead of 500 and a
        // body of 1500 ask for 2000 bytes. The sum saturates, because a wrapped one could pass as
        // a small request.
        auto& budget = *m_state->budget;
        // Without a byte limit the request is still counted, with 0 bytes.
        auto admitted = budget.tryAdmit(saturatingAdd(m_state->perRequestOverhead, declared));
        if (!admitted)
        {
            m_state->rejectedBudget.fetch_add(1);
            if (auto r = m_state->budgetExhausted.record(); r.report)
            {
                const bool advise = !config.budgetOptionName.empty();
                Log::warning(m_state->logger,
                             "Rejected %llu request(s) with 503 %s: the in-flight payload budget is exhausted (%zu "
                             "request(s) resident, %zu byte(s) free).%s%s%s",
                             KELTO_LOG_SITE,
                             static_cast<ull>(r.count),
                             r.windowText().c_str(),
                             budget.resident(),
                             budget.available(),
                             advise ? " Consider raising '" : "",
                             advise ? config.budgetOptionName.c_str() : "",
                             advise ? "'." : "");
            }
            respond(errorResponse(503, "Server is out of capacity"));
            doRead();
            return;
        }
        // Held by the session while the body arrives, then moved by dispatch() into the context
        // that the handler's request pointer keeps alive.
        m_reservation = std::move(*admitted);
    }

    // dispatch() and onTimeout() use this pointer later, so the route entry must stay in place for
    // as long as the session may run. It stays null on every refusal above.
    m_route = &route;
    armTimer(READING_BODY, config.bodyTimeout);
    // Bytes read along with the head may already hold the whole body, in which case this call goes
    // straight on to dispatch() without another read.
    onParsed(m_parser.resume());
}

// Serves both the class cap and the route cap; the cap passed in is the one that was hit. The
// rejection counter rises on each call, whether or not a line is logged.
void Session::reportClassSessionCap(RouteClass cls, uint64_t cap)
{
    m_state->rejectedSessionCap.fetch_add(1);
    if (auto r = m_state->sessionCap.record(); r.report)
    {
        Log::warning(m_state->logger,
                     "Rejected %llu request(s) with 503 %s: the %s-class session limit (%zu) is reached. The class caps "
                     "confine each class to its own headroom; a persistent hit on a control class means a client is "
                     "leaking connections or polling too hard.",
                     KELTO_LOG_SITE,
                     static_cast<ull>(r.count),
                     r.windowText().c_str(),
                     className(static_cast<uint8_t>(cls)),
                     cap);
    }
}

// Hands the complete request to its handler on the strand. The handler may answer during the call
// or keep the responder and answer later from another thread.
void Session::dispatch()
{
    // Reached without admission there is no handler to call. m_dispatched stays false, so finish()
    // still releases the preHandlerSessions count.
    if (m_route == nullptr)
    {
        respond(errorResponse(500, "Internal error"));
        return;
    }
    // From here finish() must not decrement preHandlerSessions again, and shutdownNotice() leaves
    // the request to its handler.
    m_dispatched = true;
    m_state->preHandlerSessions.fetch_sub(1);
    m_state->inHandlerCalls.fetch_add(1);

    std::shared_ptr<IHttpResponder> responder;
    try
    {
        // Braces: clang 14 has no parenthesised initialisation of aggregates.
        auto context = std::make_shared<RequestContext>(RequestContext {
            m_state,
            HttpRequest {m_parser.method(), m_parser.takeTarget(), m_parser.takeBody(), m_parser.takeHeaders()},
            std::move(m_reservation)});
        // Points at the request but shares ownership of the whole context, so the state and the
        // budget reservation live as long as the handler keeps this pointer.
        std::shared_ptr<const HttpRequest> request(context, &context->request);
        // Swapping with an empty vector frees the memory while the handler works, which clear()
        // would not do. doRead() must not be used after this, as its buffer is now empty.
        std::vector<char>().swap(m_readBuffer);

        const auto& options = m_route->options;
        // A route timeout of 0 falls back to the configured one. Expiry runs on the strand as
        // well, so the 504 cannot go out while the handler call itself is still blocking it.
        armTimer(AWAITING_HANDLER, options.responseTimeout != 0 ? options.responseTimeout : m_state->config.responseTimeout);
        watchPeer();
        // The responder holds the session weakly, so a handler that keeps it does not hold a
        // closed connection's session in memory.
        responder = std::make_shared<SessionResponder>(m_runtime, weak_from_this(), m_state);
        m_route->handler(std::move(request), responder);
    }
    catch (const std::exception& e)
    {
        answerFailedDispatch(responder, e.what());
    }
    catch (...)
    {
        answerFailedDispatch(responder, "non-standard exception");
    }
    // If the handler kept no copy and sent nothing, this destroys the responder, whose destructor
    // posts onNoResponse(). That has to happen before the call is reported as over.
    responder.reset();
    m_state->inHandlerCalls.fetch_sub(1);
    m_state->notifyDrain();
}

// The exception text goes to the log alone; the client sees a generic message. The responder is
// null when the failure came before it was created.
void Session::answerFailedDispatch(const std::shared_ptr<IHttpResponder>& responder, const char* text)
{
    if (auto r = m_state->failedDispatch.record(); r.report)
    {
        Log::error(m_state->logger,
                   "%llu request(s) failed while being dispatched %s and were answered 500 (last: %s).",
                   KELTO_LOG_SITE,
                   static_cast<ull>(r.count),
                   r.windowText().c_str(),
                   text);
    }
    // Through the responder, so that an answer given before the throw stands.
    if (responder)
    {
        responder->send(errorResponse(500, "Internal error"));
    }
    else
    {
        respond(errorResponse(500, "Internal error"));
    }
}

// With no read pending, a closing peer would go unnoticed while the handler works. This one-byte
// read completes when that happens; it needs its own byte because m_readBuffer has been released.
void Session::watchPeer()
{
    m_socket.async_read_some(
        asio::buffer(&m_watchByte, 1),
        asio::bind_executor(m_strand,
                            [self = shared_from_this()](const std::error_code& error, size_t)
                            {
                                // Once an answer is under way, the write's completion closes the
                                // connection; closing here would cut the response short.
                                if (self->m_answered || error == asio::error::operation_aborted)
                                {
                                    return;
                                }
                                if (auto r = self->m_state->peerGone.record(); r.report)
                                {
                                    Log::debug(self->m_state->logger,
                                               "Closed %llu connection(s) %s whose peer went away while the response "
                                               "was still pending.",
                                               KELTO_LOG_SITE,
                                               static_cast<ull>(r.count),
                                               r.windowText().c_str());
                                }
                                self->abandon();
                            }));
}

// The first answer wins. Handler, timeout, shutdown and refusals all end up here on the strand, so
// a plain flag is enough to drop the later ones.
void Session::respond(HttpResponse response)
{
    if (m_answered)
    {
        return;
    }
    m_answered = true;
    try
    {
        // Arming the write phase replaces the running deadline.
        m_responseHead = responseHead(response, m_state->config.serverHeader);
        // Moved out only after the head is built, because responseHead() receives the response
        // with its body. Both parts become members since the write merely refers to them until it
        // completes.
        m_responseBody = std::move(response.body);
        armTimer(WRITING_RESPONSE, m_state->config.writeTimeout);
        const std::array<asio::const_buffer, 2> buffers {asio::buffer(m_responseHead), asio::buffer(m_responseBody)};
        asio::async_write(
            m_socket,
            buffers,
            asio::bind_executor(m_strand,
                                [self = shared_from_this()](const std::error_code& error, size_t)
                                {
                                    // The connection closes after a successful write as well: it
                                    // carries a single request.
                                    self->m_state->reportWriteFailure(error);
                                    self->abandon();
                                }));
    }
    catch (...)
    {
        abandon();
    }
}

// Posted by the responder's destructor, so it may arrive after a timeout or a shutdown has already
// answered.
void Session::onNoResponse()
{
    if (m_answered)
    {
        return;
    }
    m_state->rejectedNoResponse.fetch_add(1);
    if (auto r = m_state->noResponse.record(); r.report)
    {
        Log::warning(m_state->logger,
                     "%llu request(s) %s were dropped by their handler without a response and were answered 503. This is "
                     "a handler bug.",
                     KELTO_LOG_SITE,
                     static_cast<ull>(r.count),
                     r.windowText().c_str());
    }
    respond(errorResponse(503, "Handler produced no response"));
}

void Session::shutdownNotice()
{
    // A request already with its handler keeps its chance to be answered normally.
    if (m_answered || m_dispatched)
    {
        return;
    }
    m_state->rejectedShutdown.fetch_add(1);
    respond(errorResponse(503, "Server is shutting down"));
}

// A response being written is left to finish, bounded by the write deadline; one still waiting for
// its handler is closed without an answer.
void Session::shutdownClose()
{
    if (!m_answered)
    {
        abandon();
    }
}

// May run more than once: a write timeout closes the socket, and the failed write's completion
// then calls this again. m_finished keeps the counters from being decremented twice.
void Session::abandon()
{
    m_answered = true;
    // Makes an expiry that is already queued harmless; cancel() takes care of one still waiting.
    ++m_timerGeneration;
    m_timer.cancel();
    closeSocket();
    if (!m_finished)
    {
        finish();
    }
}

void Session::closeSocket()
{
    // The overloads taking an error code do not throw, so a peer that has already disconnected
    // cannot interrupt the clean-up.
    std::error_code ignored;
    m_socket.shutdown(Socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

// Gives back exactly what this session took, guided by what admission and dispatch recorded, and
// must run once.
void Session::finish()
{
    m_finished = true;
    auto& state = *m_state;
    if (!m_dispatched)
    {
        state.preHandlerSessions.fetch_sub(1);
    }
    if (m_classCounted)
    {
        state.classSessions[m_routeClass].fetch_sub(1);
    }
    if (m_routeCounter)
    {
        m_routeCounter->fetch_sub(1);
    }
    state.liveSessions.fetch_sub(1);
    {
        // The inner scope releases the registry lock before notifyDrain() is called, by which time
        // the counters and the registry already show this session as gone.
        std::lock_guard lock(state.registryMutex);
        state.registry.erase(m_id);
    }
    state.notifyDrain();
}

} // namespace kelto::uds_http
