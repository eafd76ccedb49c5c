// The agents' HTTPS server: each start sizes the budgets and their shares, builds
// the TLS context, the router and the listeners (IPv4 and, dual-stack, IPv6), and
// runs the certificate monitor; stopAccepting drains the owed answers.
#include "portald/http_server/restinioHttpServer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "answerLedger.hpp"
#include "certificateStatusLog.hpp"
#include "eachPoolThread.hpp"
#include "freedMemory.hpp"
#include "portald/listener_certs/certificateDescriptor.hpp"
#include "portald/listener_certs/tlsCertificateMonitor.hpp"
#include "responders.hpp"
#include "routeDispatcher.hpp"
#include "serverLog.hpp"
#include "serverTraits.hpp"
#include "tlsContext.hpp"

namespace portald::http
{
namespace asio = restinio::asio_ns;

namespace
{
// Requests whose credential is only known after their body hold at most this
// part of the in-flight budget together.
constexpr uint64_t kUnverifiedShareDivisor = 4;
// Request heads of all connections hold at most this part of it besides.
constexpr uint64_t kHeadsDivisor = 4;
// Established connections that have shown no credential hold at most this
// part of it (never less than a few of them).
constexpr uint64_t kUnverifiedDivisor = 4;
// Multiplied by kConnectionCost in openListener, this is the floor of the unverified bound when
// the budget is small.
constexpr uint64_t kFewConnections = 16;
// TLS handshakes in progress hold at most this part of it together (never
// less than a few of them).
constexpr uint64_t kHandshakesDivisor = 4;
// 4 MiB. The floor takes effect for budgets below 16 MiB, whose quarter would be smaller.
constexpr uint64_t kFewHandshakes = 4 * 1024 * 1024;
// One source holds at most this part of the unverified share (never less than
// one request of an unverified route).
constexpr uint64_t kSourcePartDivisor = 8;

// An I/O context whose services can be shut down before it is destroyed.
struct IoContext : asio::io_context
{
    using asio::io_context::shutdown;
};

// The running listener: its I/O context, the library's server and the pool
// of I/O threads.
struct Running
{
    // Declared first and so destroyed last: the server and its runner are built on this context.
    IoContext io;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<restinio::on_pool_runner_t<HttpServer>> runner;
    // Where the ledger's word that a crowd of connections is gone posts to, until the listener goes.
    struct CrowdTarget
    {
        // Held by the callback while it posts, so the destructor cannot clear the pointer and go
        // on to tear down the context in the middle of a post.
        std::mutex mutex;
        asio::io_context* io {nullptr};
    };
    std::shared_ptr<CrowdTarget> crowdTarget {std::make_shared<CrowdTarget>()};

    // The order matters: first detach the crowd callback, then stop and join the I/O threads, then
    // destroy pending handlers, and last the runner, which refers to the server, before the server
    // itself. A failed openListener comes through here too.
    ~Running()
    {
        {
            std::lock_guard lock(crowdTarget->mutex);
            crowdTarget->io = nullptr;
        }
        if (runner && runner->started())
        {
            io.stop();
            runner->wait();
        }
        // Pending handlers own connections that give their slot back to the
        // server's connection limiter when destroyed: destroy them while the
        // server still lives.
        io.shutdown();
        runner.reset();
        server.reset();
    }
};

std::string bracketed(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// A text without arguments goes out through "%s": it is no format, and a "%" in it stays.
template<typename... Args>
void logInfo(const char* function, const char* format, Args... args)
{
    if (!Log::hasLogFunction())
    {
        return;
    }
    if constexpr (sizeof...(Args) == 0)
    {
        // File and line are those of this wrapper, so the function name given by the caller is
        // what tells call sites apart in the log.
        Log::info(serverLogger(), "%s", Log::SourceLocation {__FILE__, __LINE__, function}, format);
    }
    else
    {
        Log::info(serverLogger(), format, Log::SourceLocation {__FILE__, __LINE__, function}, args...);
    }
}

// Follows logInfo. Arguments go on to a printf-style call, so strings must be passed as c_str()
// and integers cast to match their format.
template<typename... Args>
void logWarning(const char* function, const char* format, Args... args)
{
    if (!Log::hasLogFunction())
    {
        return;
    }
    if constexpr (sizeof...(Args) == 0)
    {
        Log::warning(serverLogger(), "%s", Log::SourceLocation {__FILE__, __LINE__, function}, format);
    }
    else
    {
        Log::warning(serverLogger(), format, Log::SourceLocation {__FILE__, __LINE__, function}, args...);
    }
}

template<typename... Args>
void logError(const char* function, const char* format, Args... args)
{
    if (!Log::hasLogFunction())
    {
        return;
    }
    if constexpr (sizeof...(Args) == 0)
    {
        Log::error(serverLogger(), "%s", Log::SourceLocation {__FILE__, __LINE__, function}, format);
    }
    else
    {
        Log::error(serverLogger(), format, Log::SourceLocation {__FILE__, __LINE__, function}, args...);
    }
}
} // namespace

// State behind the public class. running is set from a successful start until stop(); between
// stopAccepting() and stop() it is still set, with acceptStopped true, so a new start is refused
// and routes stay frozen. The mutex guards the members that start replaces, while budgetView and
// the certificate monitor are also read without it.
class RestinioHttpServer::Impl
{
public:
    // What the listener loaded at its start, kept so that tlsInventory reports the certificate
    // being served even if the file has changed since.
    struct ServedCertificate
    {
        CertificateDescriptor description;
        std::chrono::system_clock::time_point loadedAt;
        std::string certificatePath;
    };

    mutable std::mutex mutex;
    std::vector<Route> routes;
    HttpServerConfig config;
    std::unique_ptr<Running> running;
    // Moved out by stopAccepting, so it is null from then until the next start.
    std::unique_ptr<WorkerPool> workerPool;
    // The intake policy holds raw pointers to this budget and the three shares below. They must
    // outlive the listener, so start replaces them while none is running.
    std::unique_ptr<InFlightBudget> budget;
    std::unique_ptr<InFlightBudget> unverifiedShare;
    std::unique_ptr<SourceShares> sourceParts;
    std::unique_ptr<InFlightBudget> heads;
    // What tryReserveInFlightBytes reads without the mutex.
    std::atomic<InFlightBudget*> budgetView {nullptr};
    bool acceptStopped {false};
    common::LogThrottle budgetLogThrottle;
    // Null unless the verification mode is Full.
    std::shared_ptr<RejectedConnections> rejectedConnections;
    // One object for the life of the server, reset at each start, unlike the answer ledger, which
    // each listener gets anew.
    std::shared_ptr<HandshakeLedger> handshakeLedger {std::make_shared<HandshakeLedger>()};
    std::shared_ptr<StreamRegistry> streamRegistry {std::make_shared<StreamRegistry>()};
    std::shared_ptr<AnswerLedger> answers {std::make_shared<AnswerLedger>()};
    uint64_t maxConnections {0};
    std::shared_ptr<X509> leaf;
    std::optional<ServedCertificate> servedCertificate;
    std::shared_ptr<CaCertificateSource> caSource;
    std::shared_ptr<CaRecordEventMailbox> caMailbox;
    TlsCertificateMonitor certificateMonitor;

    void start(const HttpServerConfig& wanted);
    void stopAccepting() noexcept;
    void stop() noexcept;

private:
    // The steps of a start, in their order.
    void takeCertificates(TlsMaterial& material);
    uint64_t sizeBudgets();
    uint64_t largestUnverifiedRequest() const;
    bool bindsIpv6() const;
    std::unique_ptr<Running> openListener(std::shared_ptr<asio::ssl::context> tls, bool ipv6);
    void logListening(uint64_t budgetSize) const;
};

// Holds the mutex throughout. running is assigned after the port is open, so a start that throws
// leaves the server stopped and can be tried again; members set by then are overwritten by the
// next attempt.
void RestinioHttpServer::Impl::start(const HttpServerConfig& wanted)
{
    std::lock_guard lock(mutex);
    if (running)
    {
        logWarning("start", "HTTP server is already running.");
        return;
    }
    config = wanted;
    // Normalized once here, so the router, the intake routes and the log work from the same form.
    config.globalPrefix = normalizeGlobalPrefix(config.globalPrefix);

    auto material = createTlsContext(config);
    takeCertificates(material);

    returnFreedMemoryInTheBackground();
    workerPool = std::make_unique<WorkerPool>(config.workerThreads);
    rejectedConnections =
        config.verificationMode == VerificationMode::Full ? std::make_shared<RejectedConnections>() : nullptr;

    // Must precede openListener, which hands out pointers to the budgets and derives the handshake
    // bounds from their capacity.
    const uint64_t budgetSize = sizeBudgets();
    const bool ipv6 = bindsIpv6();

    // release() gives up the native context, and the asio context frees it from then on.
    auto tls = std::make_shared<asio::ssl::context>(material.context.release());
    running = openListener(std::move(tls), ipv6);
    acceptStopped = false;

    logListening(budgetSize);
    // Started last, so a listener that fails to open leaves no monitor running. Its jobs share the
    // leaf, CA source and mailbox taken over above.
    certificateMonitor.start(
        std::chrono::seconds(config.certificateCheckInterval),
        makeCertificateStatusJob(leaf, config.certificatePath, config.caCertificatePath, caSource, caMailbox),
        std::chrono::seconds(config.caRefreshInterval),
        makeCaRefreshJob(caSource, caMailbox));
}

void RestinioHttpServer::Impl::takeCertificates(TlsMaterial& material)
{
    // The shared pointer needs X509_free as its deleter, since OpenSSL allocated the certificate.
    leaf.reset(material.leaf.release(), X509_free);
    caSource = material.source;
    caMailbox = material.mailbox;
    // Gives certificateStatus a result before the first periodic check has run.
    certificateMonitor.record(material.status);

    // Cleared first, so a certificate that cannot be described does not leave the previous start's
    // entry in place.
    servedCertificate.reset();
    if (auto description = describeCertificate(leaf.get()))
    {
        servedCertificate = ServedCertificate {*description, std::chrono::system_clock::now(), config.certificatePath};
    }
    if (config.caStateHook)
    {
        // Runs with the mutex held by start, so the hook must not call a server method that locks
        // it.
        config.caStateHook(caSource, caMailbox);
    }
}

// Derives all shares from one budget; 0 disables it and sets every share to 0. With 64 MiB,
// unverified requests share 16 MiB, one source gets 2 MiB or the largest unverified request if
// that is more, and heads get 16 MiB or one largest head. Returns the size in effect, which may be
// above the configured one.
uint64_t RestinioHttpServer::Impl::sizeBudgets()
{
    uint64_t budgetSize = config.maxInflightBytes;
    // A budget below this could not hold a single request of the largest permitted body, so such
    // requests would never fit.
    const uint64_t floor = config.maxBodySize + kRequestOverhead;
    if (budgetSize != 0 && budgetSize < floor)
    {
        logWarning("start",
                   "Configured in-flight budget (%zu bytes) is below one max-size request; raising it to %zu.",
                   static_cast<std::size_t>(budgetSize),
                   static_cast<std::size_t>(floor));
        budgetSize = floor;
    }
    // Withdrawn before the old budget is destroyed; until the new one is published below,
    // tryReserveInFlightBytes finds null and returns no reservation.
    budgetView.store(nullptr);
    budget = std::make_unique<InFlightBudget>(budgetSize);
    unverifiedShare = std::make_unique<InFlightBudget>(budgetSize / kUnverifiedShareDivisor);
    // An eighth of the share may be less than one request of an unverified route, and then even a
    // lone source could not send it.
    const uint64_t sourcePart =
        std::max(unverifiedShare->capacity() / kSourcePartDivisor, largestUnverifiedRequest());
    // The explicit 0 is needed because largestUnverifiedRequest can be above 0 while the budget is
    // disabled.
    sourceParts = std::make_unique<SourceShares>(unverifiedShare->capacity() == 0 ? 0 : sourcePart);
    // Never below one head of the largest size the limits let through.
    const uint64_t largestHead = config.maxUrlSize
                                 + config.maxHeaderCount
                                       * (config.maxHeaderNameSize + config.maxHeaderValueSize + kHeadFieldOverhead);
    heads = std::make_unique<InFlightBudget>(budgetSize == 0 ? 0 : std::max(budgetSize / kHeadsDivisor, largestHead));
    budgetView.store(budget.get());
    maxConnections = config.maxParallelConnections;
    return budgetSize;
}

// The most one request of an unverified route can cost. A route limit of 0 means the server's
// limit, and a larger one is capped by it: under a server limit of 10 MB, a route's 1 MB counts as
// 1 MB and its 50 MB as 10 MB, plus the fixed costs. Without such routes the result is 0, and
// sizeBudgets keeps the plain eighth.
uint64_t RestinioHttpServer::Impl::largestUnverifiedRequest() const
{
    uint64_t largest = 0;
    for (const auto& route : routes)
    {
        if (route.intake.unverified)
        {
            const uint64_t body = route.intake.maxBody != 0 ? std::min(route.intake.maxBody, config.maxBodySize)
                                                            : config.maxBodySize;
            largest = std::max(largest, body + kRequestOverhead + kConnectionCost);
        }
    }
    return largest;
}

// An address that does not parse counts as not IPv6; this step does not fail on it. A dual-stack
// setting is then reported and has no effect, since openListener sets the socket option for IPv6
// only.
bool RestinioHttpServer::Impl::bindsIpv6() const
{
    asio::error_code parseError;
    const auto address = asio::ip::make_address(config.bindAddress, parseError);
    const bool ipv6 = !parseError && address.is_v6();
    if (!ipv6 && config.dualStack != 0)
    {
        logWarning("start",
                   "dual_stack is only meaningful for an IPv6 bind address; ignoring it for '%s'.",
                   config.bindAddress.c_str());
    }
    return ipv6;
}

// budgetSize is the size in effect from sizeBudgets, not the configured one. The casts make the
// arguments match %zu and %u.
void RestinioHttpServer::Impl::logListening(uint64_t budgetSize) const
{
    const auto shown = bracketed(config.bindAddress);
    logInfo("start",
            "HTTP server listening on https://%s:%u (%zu I/O thread(s), %zu worker thread(s), max body %zu bytes, "
            "in-flight budget %zu bytes%s, max %zu connection(s)).",
            shown.c_str(),
            static_cast<unsigned>(config.port),
            static_cast<std::size_t>(config.ioThreads),
            static_cast<std::size_t>(config.workerThreads),
            static_cast<std::size_t>(config.maxBodySize),
            static_cast<std::size_t>(budgetSize),
            budgetSize == 0 ? " (disabled)" : "",
            static_cast<std::size_t>(config.maxParallelConnections));
    if (!config.globalPrefix.empty())
    {
        logInfo("start",
                "All HTTP endpoints are served under the global prefix '%s' (e.g. https://%s:%u%s/stateless); "
                "unprefixed paths answer 404; agents must send the full prefixed target.",
                config.globalPrefix.c_str(),
                shown.c_str(),
                static_cast<unsigned>(config.port),
                config.globalPrefix.c_str());
    }
}

// Builds everything one listener needs and returns once the port is open, or throws. The budgets
// must already be sized. The caller holds the mutex, so the members read here do not change
// meanwhile.
std::unique_ptr<Running> RestinioHttpServer::Impl::openListener(std::shared_ptr<asio::ssl::context> tls, bool ipv6)
{
    auto intake = std::make_shared<const IntakePolicy>(
        intakeRoutes(routes, config.globalPrefix), budget.get(), unverifiedShare.get(), heads.get(), &budgetLogThrottle,
        config.maxBodySize,
        std::chrono::seconds(config.readTimeout), sourceParts.get());
    // A new ledger for each listener: answers still owed when an earlier drain ran out settle on
    // the ledger they hold, and do not count in this one.
    answers = std::make_shared<AnswerLedger>();
    DispatchContext context {
        workerPool.get(), intake, config.streamChunkSize, streamRegistry, rejectedConnections, answers};
    auto router = buildRouter(routes, config.globalPrefix, context);

    // The ledger outlives listeners, so its state is cleared before the limits of this start are
    // set.
    handshakeLedger->reset();
    handshakeLedger->setMaxPerSource(config.maxHandshakesPerSource);
    // A 64 MiB budget gives 16 MiB here; a small one is raised to the cost of 16 connections. A
    // disabled budget passes 0.
    handshakeLedger->setUnverifiedBound(
        budget->capacity() == 0 ? 0
                                : std::max(budget->capacity() / kUnverifiedDivisor, kFewConnections * kConnectionCost));
    // An 8 MiB budget would give 2 MiB and is raised to 4 MiB.
    handshakeLedger->setHandshakeBound(
        budget->capacity() == 0 ? 0 : std::max(budget->capacity() / kHandshakesDivisor, kFewHandshakes));
    // Seconds to nanoseconds: 30 becomes 30,000,000,000, which does not fit 32 bits, hence the
    // cast before the multiplication.
    handshakeLedger->setHandshakeDeadline(static_cast<int64_t>(config.readTimeout) * 1000000000);
    // Pending accepts hold slots too: cut before they would find none.
    handshakeLedger->setSlotLimit(config.maxParallelConnections > config.concurrentAccepts
                                      ? config.maxParallelConnections - config.concurrentAccepts
                                      : 1);
    auto policy = std::make_shared<const HandshakeGuardPolicy>(HandshakeGuardPolicy {
        static_cast<int64_t>(config.readTimeout) * 1000000000, handshakeLedger, logHandshakeRefused,
        logHandshakeTimedOut, intake, rejectedConnections});

    // Copied so that the option setter captures a value and does not depend on this object.
    const uint32_t dualStack = config.dualStack;
    restinio::server_settings_t<ServerTraits> settings;
    settings.port(config.port);
    settings.address(config.bindAddress);
    settings.tls_context(std::move(tls));
    settings.handshake_guard(std::move(policy));
    settings.request_handler(std::move(router));
    settings.acceptor_options_setter(
        [ipv6, dualStack](restinio::acceptor_options_t& options)
        {
            // Allows a restarted server to bind its port while connections of the previous run
            // linger in TIME_WAIT.
            options.set_option(asio::ip::tcp::acceptor::reuse_address(true));
            if (ipv6)
            {
                // With dualStack at 1 the IPv6 socket also takes IPv4 peers, as mapped addresses;
                // any other value limits it to IPv6. Set explicitly because the system default
                // varies.
                options.set_option(asio::ip::v6_only(dualStack != 1));
            }
        });
    settings.buffer_size(config.bufferSize);
    // Waiting for the next request; a request once begun is bounded by the intake's read limit.
    settings.read_next_http_message_timelimit(std::chrono::seconds(std::max(config.idleTimeout, config.readTimeout)));
    settings.write_http_response_timelimit(std::chrono::seconds(config.writeTimeout));
    settings.handle_request_timeout(std::chrono::seconds(config.requestTimeout));
    settings.max_pipelined_requests(config.maxPipelinedRequests);
    settings.concurrent_accepts_count(config.concurrentAccepts);
    settings.separate_accept_and_create_connect(true);
    settings.max_parallel_connections(config.maxParallelConnections);
    // These are the limits sizeBudgets used for the budget floor and the largest head. Raising one
    // here alone would let in requests the budgets were not sized for.
    settings.incoming_http_msg_limits(restinio::incoming_http_msg_limits_t {}
                                          .max_url_size(config.maxUrlSize)
                                          .max_field_name_size(config.maxHeaderNameSize)
                                          .max_field_value_size(config.maxHeaderValueSize)
                                          .max_field_count(config.maxHeaderCount)
                                          .max_body_size(config.maxBodySize));
    settings.connection_state_listener(std::make_shared<FullModeListener>(rejectedConnections, handshakeLedger));
    settings.logger();

    // Without an I/O thread nothing would carry out the opening, and the wait for its outcome
    // below would not end.
    if (config.ioThreads == 0)
    {
        throw std::invalid_argument("pool_size can't be 0");
    }
    auto result = std::make_unique<Running>();
    // The server and the crowd target refer to the context inside this object. It lives on the
    // heap, so its address holds when the owning pointer is moved into running.
    result->server = std::make_unique<HttpServer>(restinio::external_io_context(result->io), std::move(settings));
    result->runner = std::make_unique<restinio::on_pool_runner_t<HttpServer>>(config.ioThreads, *result->server);
    // The I/O threads that served a crowd keep what it freed in their allocator caches, idle or not.
    result->crowdTarget->io = &result->io;
    // Captures the shared target and not the listener, because the ledger keeps this callback
    // after the listener is gone; a null context then makes it do nothing.
    handshakeLedger->whenCrowdGone(
        [target = result->crowdTarget, threads = static_cast<unsigned>(config.ioThreads)]
        {
            std::lock_guard lock(target->mutex);
            if (target->io != nullptr)
            {
                onEachPoolThread(*target->io, threads, returnThreadCache, returnFreedPages);
            }
        });

    // Turns the asynchronous opening into a blocking call. The callbacks may hold the promise by
    // reference because this function waits for one of them before it returns.
    std::promise<void> opened;
    auto outcome = opened.get_future();
    result->runner->start([&opened]() noexcept { opened.set_value(); },
                          [&opened](std::exception_ptr error) noexcept { opened.set_exception(std::move(error)); });
    try
    {
        outcome.get();
    }
    catch (...)
    {
        // Stops and joins the I/O threads before the error leaves, so the caller gets no half-open
        // listener.
        result.reset();
        throw;
    }
    return result;
}

namespace
{
// No connection is taken any more and no request reaches a handler, but the I/O
// goes on until every answer already owed is written, or the drain time is over.
void drainOwedAnswers(Running& current, AnswerLedger& owed, const std::string& address, unsigned port,
                      uint64_t drainSeconds)
{
    owed.startDraining();
    // Shared with the callbacks, since closing may finish after the wait below has timed out and
    // this function has returned.
    auto closed = std::make_shared<std::promise<void>>();
    auto listenerClosed = closed->get_future();
    current.server->close_async([closed] { closed->set_value(); },
                                [closed](std::exception_ptr error) { closed->set_exception(std::move(error)); });
    const auto bound = std::chrono::seconds(drainSeconds);
    // get() rethrows a failed close, which stopAccepting then logs. On a timeout the drain goes on
    // without the confirmation. The bound applies to this wait and to the one for answers
    // separately, so 10 s can add up to 20 s.
    if (listenerClosed.wait_for(bound) == std::future_status::ready)
    {
        listenerClosed.get();
    }
    logInfo("stopAccepting",
            "HTTP server no longer taking connections on %s:%u; waiting up to %zu s for %llu answer(s) owed.",
            address.c_str(), port, static_cast<std::size_t>(drainSeconds),
            static_cast<unsigned long long>(owed.owed()));
    if (!owed.waitSettled(bound))
    {
        logWarning("stopAccepting",
                   "%llu answer(s) still owed after %zu s are not sent; their agents send those requests again.",
                   static_cast<unsigned long long>(owed.owed()), static_cast<std::size_t>(drainSeconds));
    }
}
} // namespace

// Takes what it needs under the mutex and works without it, so diagnostics and status calls are
// not blocked during a long drain. The order is drain, I/O threads, certificate monitor, workers,
// streams, then the remaining CA records. The running object is kept for stop() to destroy.
void RestinioHttpServer::Impl::stopAccepting() noexcept
{
    std::unique_ptr<WorkerPool> workers;
    std::shared_ptr<CaCertificateSource> source;
    std::shared_ptr<CaRecordEventMailbox> mailbox;
    std::shared_ptr<AnswerLedger> owed;
    std::string address;
    unsigned port = 0;
    uint64_t drainSeconds = 0;
    Running* current = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!running || acceptStopped)
        {
            return;
        }
        // Set under the same lock that checks it, so one caller does the work and later ones
        // return at once.
        acceptStopped = true;
        address = config.bindAddress;
        port = config.port;
        drainSeconds = config.drainTimeout;
        workers = std::move(workerPool);
        source = caSource;
        mailbox = caMailbox;
        owed = answers;
        current = running.get();
    }
    try
    {
        // Only stop() destroys the running server, and it calls this first.
        if (current->runner->started())
        {
            // A drain time of 0 skips the wait, and the I/O is stopped with answers possibly still
            // unsent.
            if (drainSeconds > 0)
            {
                drainOwedAnswers(*current, *owed, address, port, drainSeconds);
            }
            // The I/O threads end before the workers are joined, because a finished write posts
            // the next stream turn to the worker pool.
            current->runner->stop();
            current->runner->wait();
        }
        // Stopped before the final delivery below, so a periodic job does not work on the same
        // source and mailbox at that moment.
        certificateMonitor.stop();
        if (workers)
        {
            // join() lets handlers already queued finish, so none is running when their streams
            // are cut off next.
            workers->join();
        }
        streamRegistry->abortAll();
        if (source && mailbox)
        {
            deliverAndPersistRecordEvents(*source, *mailbox, emitCaRecordLine);
        }
        logInfo("stopAccepting", "HTTP server no longer accepting on %s:%u.", address.c_str(), port);
    }
    catch (const std::exception& e)
    {
        logError("stopAccepting",
                 "Failure while stopping the HTTP server's acceptor: %s. In-flight requests may not have been fully "
                 "drained.",
                 e.what());
    }
    catch (...)
    {
        logError("stopAccepting",
                 "Non-standard exception while stopping the HTTP server's acceptor. In-flight requests may not have "
                 "been fully drained.");
    }
    // Needed when an exception skipped the join above: stop() drops queued work, so this join
    // waits just for tasks already running. After a normal run the pool is already joined and both
    // calls have nothing left to do.
    if (workers)
    {
        workers->stop();
        workers->join();
    }
}

// Calls stopAccepting first, so the worker and monitor threads are done before the listener is
// destroyed. Without a started server it does nothing.
void RestinioHttpServer::Impl::stop() noexcept
{
    stopAccepting();
    std::unique_ptr<Running> taken;
    try
    {
        {
            std::lock_guard lock(mutex);
            // Moved out under the lock but destroyed after it, so the teardown does not hold up
            // other callers. From here on a new start is possible.
            taken = std::move(running);
        }
        if (!taken)
        {
            return;
        }
        logInfo("stop", "HTTP server fully stopped.");
        taken.reset();
    }
    catch (const std::exception& e)
    {
        taken.reset();
        logError("stop", "Failure while tearing down the HTTP server: %s.", e.what());
    }
    catch (...)
    {
        taken.reset();
        logError("stop", "Non-standard exception while tearing down the HTTP server.");
    }
}

RestinioHttpServer::RestinioHttpServer()
    : m_impl(std::make_unique<Impl>())
{
}

RestinioHttpServer::~RestinioHttpServer()
{
    // Must run before the members of Impl are destroyed, as the listener still points into the
    // budgets.
    stop();
}

// The router and the intake routes are built from this list at start, so a later addition would
// have no effect. It throws until stop() has run; stopAccepting alone is not enough.
void RestinioHttpServer::addRoute(
    Method method, const std::string& path, RouteHandler handler, bool admitted, ResponseMode mode, RouteIntake intake)
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->running)
    {
        throw std::logic_error("Cannot register a route while the HTTP server is running");
    }
    m_impl->routes.push_back(Route {method, path, std::move(handler), admitted, mode, std::move(intake)});
}

// Takes no lock, so a long start does not block callers. Before the first start there is no budget
// and the result is empty; after a stop the last budget stays in place.
std::optional<InFlightBudget::Reservation> RestinioHttpServer::tryReserveInFlightBytes(uint64_t bytes)
{
    auto* budget = m_impl->budgetView.load();
    if (budget == nullptr)
    {
        return std::nullopt;
    }
    return budget->tryReserve(bytes);
}

// All fields keep their defaults before the first start. After a stop the figures still come from
// the last start's budget.
HttpServerDiagnostics RestinioHttpServer::diagnostics() const
{
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->budget)
    {
        return {};
    }
    const auto& budget = *m_impl->budget;
    HttpServerDiagnostics d;
    d.budgetAvailableBytes = budget.available();
    // The min guards the unsigned subtraction: capacity 100 with 30 available gives 70, and an
    // available figure above the capacity gives 0 and not a huge number.
    d.budgetInflightBytes = budget.capacity() - std::min(budget.capacity(), d.budgetAvailableBytes);
    d.budgetInflightRequests = budget.resident();
    d.budgetRejectedTotal = budget.rejected();
    const auto ledger = m_impl->handshakeLedger->snapshot();
    d.connectionsOpen = ledger.connections;
    d.connectionsMax = m_impl->maxConnections;
    d.connectionsHandshaking = ledger.handshaking;
    d.handshakeTimeoutsTotal = ledger.timeouts;
    d.handshakeRejectedPerSourceTotal = ledger.rejectedPerSource;
    return d;
}

// Joins the monitor's view of the certificate with the CA source's own snapshot. The source is
// copied under the mutex and queried after it is released; the copy keeps it alive if a start
// replaces it meanwhile.
TlsCertificateSnapshot RestinioHttpServer::certificateStatus() const
{
    auto status = m_impl->certificateMonitor.snapshot();
    std::shared_ptr<CaCertificateSource> source;
    {
        std::lock_guard lock(m_impl->mutex);
        source = m_impl->caSource;
    }
    if (!source)
    {
        return status;
    }
    const auto snapshot = source->snapshot();
    status.caMatchesLeaf = snapshot.matchesActiveLeaf;
    status.caSubject = snapshot.caSubjects;
    status.chainValid = snapshot.chainValid;
    status.chainError = snapshot.chainError;
    // Set from the snapshot's last failure; without one, the failure is blank and the count is 0,
    // so all three fields agree.
    status.readFailing = snapshot.lastReadFailure.has_value();
    status.lastReadFailure = snapshot.lastReadFailure ? snapshot.lastReadFailure->failure : ReadFailure {};
    status.consecutiveReadFailures = snapshot.lastReadFailure ? snapshot.lastReadFailure->consecutive : 0;
    return status;
}

// Does not ask whether the server runs: after a stop it still answers from the last source, unlike
// caDescriptor and caLeafSignerPem.
CaCertificateSnapshot RestinioHttpServer::caCertificateSnapshot() const
{
    std::shared_ptr<CaCertificateSource> source;
    {
        std::lock_guard lock(m_impl->mutex);
        source = m_impl->caSource;
    }
    return source ? source->snapshot() : CaCertificateSnapshot {};
}

// The source outlives a stop, hence the explicit check of running; a stopped server gives no
// descriptor.
std::optional<int64_t> RestinioHttpServer::caDescriptor() const
{
    std::shared_ptr<CaCertificateSource> source;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->running)
        {
            return std::nullopt;
        }
        source = m_impl->caSource;
    }
    return source ? source->descriptor() : std::nullopt;
}

// Returns 0 without touching the buffer when the server is not running or has no CA source.
int32_t RestinioHttpServer::caLeafSignerPem(char* buffer, std::size_t capacity) const
{
    std::shared_ptr<CaCertificateSource> source;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->running)
        {
            return 0;
        }
        source = m_impl->caSource;
    }
    return source ? source->leafSignerPem(buffer, capacity) : 0;
}

// Empty from the moment stopAccepting begins, although running is still set then, and also when
// the served certificate could not be described. The listener part is copied under the mutex, the
// CA part added after its release.
TlsInventory RestinioHttpServer::tlsInventory() const
{
    TlsInventory inventory;
    std::shared_ptr<CaCertificateSource> source;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->running || m_impl->acceptStopped || !m_impl->servedCertificate)
        {
            return inventory;
        }
        const auto& served = *m_impl->servedCertificate;
        inventory.listener = ListenerCertificate {served.description, served.loadedAt, served.certificatePath};
        inventory.caCertificatePath = m_impl->config.caCertificatePath;
        source = m_impl->caSource;
    }
    if (source)
    {
        copyCaSnapshot(source->snapshot(), inventory);
    }
    return inventory;
}

void RestinioHttpServer::start(const HttpServerConfig& config)
{
    m_impl->start(config);
}

void RestinioHttpServer::stopAccepting()
{
    m_impl->stopAccepting();
}

void RestinioHttpServer::stop()
{
    m_impl->stop();
}

std::unique_ptr<IHttpServer> makeHttpServer()
{
    return std::make_unique<RestinioHttpServer>();
}

} // namespace portald::http
