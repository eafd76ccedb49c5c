// The Unix-socket HTTP server: binds the socket file, accepts within the connection cap,
// pauses after failed accepts, runs the I/O threads, stops in two steps.
#include "asioUdsHttpServer.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "ioThreads.hpp"
#include "requestParser.hpp"
#include "responseWriter.hpp"
#include "runtime.hpp"
#include "serverState.hpp"
#include "session.hpp"
#include "socketFile.hpp"

namespace kelto::uds_http
{
namespace
{
using ull = unsigned long long;

// After a failed accept the listener stays readable: accepting again at once would spin.
constexpr std::chrono::milliseconds kAcceptPause {100};

// A server that is started and stopped moves through these in order, each step taken once. A stop
// before any start goes from NEW straight to STOPPED, after which neither addRoute nor start is
// accepted.
enum StateWord : int
{
    NEW = 0,
    ACCEPTING = 1,
    NOT_ACCEPTING = 2,
    // Drained and closed; its I/O threads are still to be joined.
    DRAINED = 3,
    STOPPED = 4
};

// Uses the error_code overloads so that nothing throws: the peer may already have gone, and the
// socket has to be closed either way.
void closeQuietly(Socket& socket)
{
    std::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Over the connection cap: a complete 503 without reading anything, then the close.
void refuseConnection(const std::shared_ptr<ServerState>& state, Socket socket)
{
    // Owns the socket and both strings until the write completes; async_write keeps only pointers
    // to the text, so the completion handler holds this object.
    struct Refusal
    {
        Socket socket;
        std::string head;
        std::string body;
    };
    auto response = errorResponse(503, "Too many concurrent connections");
    // The braces evaluate left to right, so the head is built from the whole response before its
    // body is moved out.
    auto refusal = std::make_shared<Refusal>(
        Refusal {std::move(socket), responseHead(response, state->config.serverHeader), std::move(response.body)});
    const std::array<asio::const_buffer, 2> buffers {asio::buffer(refusal->head), asio::buffer(refusal->body)};
    asio::async_write(refusal->socket,
                      buffers,
                      [refusal, state](const std::error_code& error, size_t)
                      {
                          state->reportWriteFailure(error);
                          closeQuietly(refusal->socket);
                      });
}
} // namespace

struct AsioUdsHttpServer::Impl
{
    // The logger gets the default configuration's tag here, so that a server stopped without a
    // start can still log; start replaces it with the requested tag.
    explicit Impl(StopWaits stopWaits)
        : waits(stopWaits)
        , runtime(std::make_shared<Runtime>())
        , state(std::make_shared<ServerState>())
    {
        state->logger = Log::LogFn {state->config.logTag};
    }

    const StopWaits waits;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ServerState> state;
    // Once the threads run, the acceptor, the pause timer and acceptsPaused are used on this
    // strand, which is why none of them has a lock.
    std::unique_ptr<Strand> acceptorStrand;
    std::unique_ptr<Acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> acceptPause;
    // Accepts waiting for the running pause; above zero means that the timer is already armed.
    size_t acceptsPaused {0};
    std::string socketPath;
    uint64_t socketInode {0};

    std::vector<std::thread> threads;
    // Threads that have left run() for good. awaitThreadsLocked compares it with threads.size(),
    // so `threads` must not change between the end of start and the join.
    std::atomic<size_t> threadsReturned {0};
    std::mutex exitMutex;
    std::condition_variable exitCondition;
    // Keeps run() from returning while the server is idle. Resetting it lets the threads leave
    // once the remaining work is finished.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;

    // Atomic because addRoute and start read it without taking serverMutex.
    std::atomic<int> stateWord {NEW};
    // Set by a stop that had to stop the context: the sessions it left are closed once joined.
    bool forcedStop {false};
    // Serialises the stops and is held for the whole of one, waits included. The methods named
    // Locked expect the caller to hold it.
    std::mutex serverMutex;
    ReportWindow ioExceptions;

    const UdsHttpServerConfig& config() const { return state->config; }

    void start(const UdsHttpServerConfig& requested);
    void bindAcceptor();
    void closeAcceptor();
    void runIoThread();
    void reportIoException(const char* text);

    void doAccept();
    void onAcceptComplete(const std::error_code& error, Socket socket);
    void rearmAccept();
    void rearmAcceptAfterPause();
    void resumePausedAccepts();
    void onAccepted(Socket socket);
    void reportAcceptFailure(const char* text);
    void reportBringupFailure(const char* text);

    void doStopAcceptingLocked();
    void doStopBody();
    /// True when it had to stop the context.
    bool drainLocked();
    /// True when it had to stop the context.
    bool awaitThreadsLocked();
    void joinThreads();
    /// A stop there cannot wait for what runs after it returns, nor join its own thread.
    bool onOwnIoThread() const;
    void closeLeftovers();

    // Returns the last value of `done`, so false means that the bound passed first. The predicate
    // is tested again only when drainCondition is notified, so a counter it reads must be followed
    // by notifyDrain when it drops.
    template<typename Predicate>
    bool waitForDrain(std::chrono::milliseconds bound, Predicate done)
    {
        std::unique_lock lock(state->drainMutex);
        return state->drainCondition.wait_for(lock, bound, done);
    }

    /// Runs the task on each registered session's strand.
    template<typename Task>
    void forEachSession(Task task)
    {
        for (auto& session : state->sessionsSnapshot())
        {
            // A stop asked from within a session's own handler is already on that strand. Running
            // the task here applies it before the stop goes on, where a post would wait until the
            // handler had returned.
            if (session->strand().running_in_this_thread())
            {
                task(*session);
            }
            else
            {
                asio::post(session->strand(), [session, task] { task(*session); });
            }
        }
    }
};

void AsioUdsHttpServer::Impl::start(const UdsHttpServerConfig& requested)
{
    if (stateWord.load() != NEW)
    {
        throw std::logic_error("the server is already started");
    }
    state->config = requested;
    state->logger = Log::LogFn {requested.logTag};
    socketPath = requested.socketPath;
    // From here on the settings are read from the stored configuration, which normaliseConfig has
    // been given, and not from `requested`.
    state->perRequestOverhead = normaliseConfig(state->config, state->logger);
    RequestParser::admitHeadsOf(parserLimitsOf(config()));
    {
        // diagnostics may be called from another thread during a start and looks into the optional
        // under the same mutex. The budget is built only now because its capacity is fixed at
        // construction.
        const std::lock_guard lock(state->budgetMutex);
        state->budget.emplace(config().maxInflightBytes);
    }

    acceptorStrand = std::make_unique<Strand>(asio::make_strand(runtime->io));
    acceptor = std::make_unique<Acceptor>(runtime->io);
    acceptPause = std::make_unique<asio::steady_timer>(*acceptorStrand);
    // A throw from here leaves stateWord at NEW with no thread running, so start can be called
    // again.
    bindAcceptor();

    // Must come before the threads: run() on a context without work returns at once, and they
    // would end before the first accept was posted.
    workGuard.emplace(asio::make_work_guard(runtime->io));
    state->accepting.store(true);
    // Set before the threads are created, so that if creating one throws, a later stop still goes
    // through the full shutdown and joins those already running.
    stateWord.store(ACCEPTING);

    const auto count = ioThreadCount(config().ioThreads, affinityCpuCount(), Utils::cgroupCpuLimit());
    for (uint64_t i = 0; i < count; ++i)
    {
        threads.emplace_back([this] { runIoThread(); });
    }
    // Each post begins a chain that re-arms itself after every completion, so with the default of
    // 2 two accepts are outstanding at a time. They are posted because the acceptor belongs to its
    // strand.
    for (uint64_t i = 0; i < config().concurrentAccepts; ++i)
    {
        asio::post(*acceptorStrand, [this] { doAccept(); });
    }

    const auto& c = config();
    Log::info(state->logger,
              "%s server bound to '%s' (mode %04o, %zu I/O thread(s), %zu concurrent accept(s), max %zu connection(s), "
              "%zu reserved for control, %zu data session(s), %zu byte in-flight budget, %zu byte body cap, %zu byte "
              "per-request overhead; timeouts s: header=%zu body=%zu response=%zu write=%zu drain=%zu).",
              KELTO_LOG_SITE,
              c.serverName.c_str(),
              socketPath.c_str(),
              c.socketMode,
              count,
              c.concurrentAccepts,
              c.maxConnections,
              c.reservedControlConnections,
              c.dataClass.maxSessions,
              c.maxInflightBytes,
              c.maxBodySize,
              state->perRequestOverhead,
              c.headerTimeout,
              c.bodyTimeout,
              c.responseTimeout,
              c.writeTimeout,
              c.drainTimeout);
}

// Leaves the acceptor owning the listening descriptor, or throws with the descriptor closed and
// the socket file handed to removeSocketFile.
void AsioUdsHttpServer::Impl::bindAcceptor()
{
    socketInode = 0;
    const auto bound = bindSocketFile(socketPath, config().socketMode, state->logger);
    std::error_code error;
    // The acceptor owns the descriptor only if this succeeds; on an error it is still ours to
    // close.
    acceptor->assign(asio::local::stream_protocol(), bound.fd, error);
    if (error)
    {
        ::close(bound.fd);
        removeSocketFile(socketPath, bound.inode, state->logger);
        throw std::system_error(error, "open");
    }
    // Kept for closeAcceptor, which passes it to removeSocketFile along with the path.
    socketInode = bound.inode;
}

// Runs on the acceptor's strand when there are I/O threads, and directly on the stopping thread
// when there are none.
void AsioUdsHttpServer::Impl::closeAcceptor()
{
    if (!acceptor)
    {
        return;
    }
    std::error_code ignored;
    // Ends a running pause with an error, so its handler does not resume the paused accepts.
    acceptPause->cancel();
    acceptor->cancel(ignored);
    acceptor->close(ignored);
    removeSocketFile(socketPath, socketInode, state->logger);
}

// An exception that escapes a handler comes out of run(). It is reported and run() is entered
// again, so one failing handler does not cost the server a thread. The loop ends when run()
// returns normally: out of work, or stopped.
void AsioUdsHttpServer::Impl::runIoThread()
{
    for (;;)
    {
        try
        {
            runtime->io.run();
            threadsReturned.fetch_add(1);
            {
                // The empty critical section closes a gap: without it the count could rise after
                // awaitThreadsLocked tested it but before it began to wait, and the notification
                // would be lost.
                std::lock_guard lock(exitMutex);
            }
            exitCondition.notify_all();
            return;
        }
        catch (const std::exception& e)
        {
            reportIoException(e.what());
        }
        catch (...)
        {
            reportIoException(nullptr);
        }
    }
}

// A null text stands for an exception that is not derived from std::exception. Exceptions that are
// not reported singly are covered by the count in a later line.
void AsioUdsHttpServer::Impl::reportIoException(const char* text)
{
    auto r = ioExceptions.record();
    if (!r.report)
    {
        return;
    }
    if (text != nullptr)
    {
        Log::error(state->logger,
                   "The %s server's I/O threads caught %llu exception(s) %s and resumed (last: %s).",
                   KELTO_LOG_SITE,
                   config().serverName.c_str(),
                   static_cast<ull>(r.count),
                   r.windowText().c_str(),
                   text);
    }
    else
    {
        Log::error(state->logger,
                   "The %s server's I/O threads caught %llu exception(s) %s and resumed (last: non-standard exception).",
                   KELTO_LOG_SITE,
                   config().serverName.c_str(),
                   static_cast<ull>(r.count),
                   r.windowText().c_str());
    }
}

// Starts one accept on the acceptor's strand. If it cannot even be started, the chain goes through
// the same pause as a failed accept instead of ending.
void AsioUdsHttpServer::Impl::doAccept()
{
    try
    {
        acceptor->async_accept(asio::bind_executor(*acceptorStrand,
                                                   [this](const std::error_code& error, Socket socket)
                                                   { onAcceptComplete(error, std::move(socket)); }));
    }
    catch (const std::exception& e)
    {
        reportAcceptFailure(e.what());
        rearmAcceptAfterPause();
    }
    catch (...)
    {
        reportAcceptFailure("non-standard exception");
        rearmAcceptAfterPause();
    }
}

// Continues the chain in one of three ways: at once after a connection, after a pause when the
// accept failed, or through a fresh post when handling threw. It ends only when the server is
// closing.
void AsioUdsHttpServer::Impl::onAcceptComplete(const std::error_code& error, Socket socket)
{
    try
    {
        if (!error)
        {
            Socket accepted(std::move(socket));
            onAccepted(std::move(accepted));
            doAccept();
            return;
        }
        // operation_aborted comes from the cancel in closeAcceptor. Any other error seen once
        // accepting is false is a result of the closing too, and is not reported.
        if (error == asio::error::operation_aborted || !state->accepting.load())
        {
            return;
        }
        reportAcceptFailure(error.message().c_str());
        rearmAcceptAfterPause();
        return;
    }
    catch (const std::exception& e)
    {
        reportAcceptFailure(e.what());
    }
    catch (...)
    {
        reportAcceptFailure("non-standard exception");
    }
    // Reached only after an exception. The chain has to be armed again, or the server would be
    // left with one accept fewer for the rest of its life.
    rearmAccept();
}

void AsioUdsHttpServer::Impl::rearmAccept()
{
    asio::post(*acceptorStrand, [this] { doAccept(); });
}

void AsioUdsHttpServer::Impl::rearmAcceptAfterPause()
{
    // The accepts that fail while the pause runs wait for the same end.
    if (acceptsPaused++ > 0)
    {
        return;
    }
    // One timer serves all the chains. With two accepts failing together, the first raises
    // acceptsPaused from 0 to 1 and arms it, the second raises it to 2 and returns, and the expiry
    // restarts both.
    acceptPause->expires_after(kAcceptPause);
    // The timer runs its handler on the acceptor's strand; cancelled, the acceptor is closing.
    acceptPause->async_wait(
        [this](const std::error_code& error)
        {
            if (!error)
            {
                resumePausedAccepts();
            }
        });
}

void AsioUdsHttpServer::Impl::resumePausedAccepts()
{
    // Reset before the loop, because a doAccept that fails at once counts itself again and must
    // find zero to arm a new pause.
    const size_t waiting = std::exchange(acceptsPaused, 0);
    // A timer that had already expired when it was cancelled still arrives here without an error,
    // so `accepting` is what keeps a closing server from accepting again.
    for (size_t i = 0; i < waiting && state->accepting.load(); ++i)
    {
        doAccept();
    }
}

// Runs on the acceptor's strand. Admits the connection, refuses it with a 503, or undoes its
// counts if bringing it up fails.
void AsioUdsHttpServer::Impl::onAccepted(Socket socket)
{
    if (!state->accepting.load())
    {
        closeQuietly(socket);
        return;
    }
    // Counts first and checks after, so the test includes this connection. With a limit of 1024
    // and 1024 live, the sum is 1025: the connection is refused and the count taken back.
    if (state->liveSessions.fetch_add(1) + 1 > config().maxConnections)
    {
        state->liveSessions.fetch_sub(1);
        // A stop may be waiting for liveSessions to reach zero, and the refused connection was
        // briefly part of it.
        state->notifyDrain();
        if (auto r = state->connectionCap.record(); r.report)
        {
            const bool advise = !config().connectionsOptionName.empty();
            Log::warning(state->logger,
                         "Refused %llu connection(s) with 503 %s: the %zu-connection limit is reached. Each deferred "
                         "response holds one connection%s%s%s",
                         KELTO_LOG_SITE,
                         static_cast<ull>(r.count),
                         r.windowText().c_str(),
                         config().maxConnections,
                         advise ? "; consider raising '" : ".",
                         advise ? config().connectionsOptionName.c_str() : "",
                         advise ? "'." : "");
        }
        refuseConnection(state, std::move(socket));
        return;
    }

    // preCounted and id record how far the bring-up got, so that the clean-up after an exception
    // undoes only what was done.
    bool preCounted = false;
    uint64_t id = 0;
    try
    {
        auto session = std::make_shared<Session>(runtime, state, std::move(socket));
        // Counted before start is posted, so a stop waiting for this counter to reach zero does
        // not overlook a session that has yet to run.
        state->preHandlerSessions.fetch_add(1);
        preCounted = true;
        {
            std::lock_guard lock(state->registryMutex);
            id = state->nextSessionId++;
            session->setId(id);
            // Registered before it starts, so that forEachSession can reach it with the shutdown
            // notices.
            state->registry.emplace(id, session);
        }
        // The session begins on its own strand, leaving the acceptor's strand free for the next
        // connection.
        asio::post(session->strand(), [session] { session->start(); });
        return;
    }
    catch (const std::exception& e)
    {
        reportBringupFailure(e.what());
    }
    catch (...)
    {
        reportBringupFailure("non-standard exception");
    }
    // Nothing of a connection that could not be brought up stays counted; dropping the
    // registry's reference closes its socket.
    if (id != 0)
    {
        std::lock_guard lock(state->registryMutex);
        state->registry.erase(id);
    }
    if (preCounted)
    {
        state->preHandlerSessions.fetch_sub(1);
    }
    state->liveSessions.fetch_sub(1);
    state->notifyDrain();
}

void AsioUdsHttpServer::Impl::reportAcceptFailure(const char* text)
{
    if (auto r = state->acceptFailures.record(); r.report)
    {
        Log::warning(state->logger,
                     "Failed to accept %llu %s connection(s) %s: %s. The listener is still accepting; peers will retry.",
                     KELTO_LOG_SITE,
                     static_cast<ull>(r.count),
                     config().serverName.c_str(),
                     r.windowText().c_str(),
                     text);
    }
}

void AsioUdsHttpServer::Impl::reportBringupFailure(const char* text)
{
    if (auto r = state->bringupFailures.record(); r.report)
    {
        Log::error(state->logger,
                   "Could not bring up %llu accepted %s connection(s) %s (last: %s).",
                   KELTO_LOG_SITE,
                   static_cast<ull>(r.count),
                   config().serverName.c_str(),
                   r.windowText().c_str(),
                   text);
    }
}

// First step of a stop: closes the listener, notifies the sessions and gives running handlers a
// bounded time. Only the call that moves the state on from ACCEPTING does the work; later ones
// return at once. Errors are logged and not passed on, so doStopBody can continue.
void AsioUdsHttpServer::Impl::doStopAcceptingLocked()
{
    int expected = ACCEPTING;
    if (!stateWord.compare_exchange_strong(expected, NOT_ACCEPTING))
    {
        return;
    }
    const auto& name = config().serverName;
    try
    {
        // Cleared before the close is posted, so an accept that completes in between has its
        // connection closed rather than made into a session.
        state->accepting.store(false);

        const bool own = onOwnIoThread();
        if (!threads.empty())
        {
            // Shared with the posted task, which may run after the wait below has given up and
            // this function has returned.
            auto closed = std::make_shared<std::promise<void>>();
            auto done = closed->get_future();
            // onAccepted runs on this strand as well, so once the close has run no connection is
            // half-way through its bring-up, and the snapshot taken for the notices misses none.
            asio::post(*acceptorStrand,
                       [this, closed]
                       {
                           closeAcceptor();
                           closed->set_value();
                       });
            // Not waited for on an I/O thread: if it is the only one, the posted close cannot run
            // until this call returns.
            if (!own && done.wait_for(waits.acceptorClose) != std::future_status::ready)
            {
                Log::error(state->logger,
                           "The %s server's acceptor did not close within %lld s; a request handler is not returning. "
                           "Continuing to shut down.",
                           KELTO_LOG_SITE,
                           name.c_str(),
                           static_cast<long long>(
                               std::chrono::duration_cast<std::chrono::seconds>(waits.acceptorClose).count()));
            }
        }
        else
        {
            closeAcceptor();
        }

        forEachSession([](Session& session) { session.shutdownNotice(); });

        // Skipped on an I/O thread for the same reason. Running out of time is not an error here:
        // what is left is dealt with by the drain of a full stop.
        if (!threads.empty() && !own)
        {
            waitForDrain(waits.handlers,
                         [this]
                         { return state->preHandlerSessions.load() == 0 && state->inHandlerCalls.load() == 0; });
        }

        const auto outstanding = state->liveSessions.load();
        Log::info(state->logger,
                  "%s server is no longer accepting on '%s'; %zu deferred repl%s still outstanding, %zu pre-handler "
                  "connection(s) answered 503.",
                  KELTO_LOG_SITE,
                  name.c_str(),
                  socketPath.c_str(),
                  outstanding,
                  outstanding == 1 ? "y" : "ies",
                  state->rejectedShutdown.load());
    }
    catch (const std::exception& e)
    {
        Log::error(state->logger,
                   "An error occurred while the %s server stopped accepting: %s.",
                   KELTO_LOG_SITE,
                   name.c_str(),
                   e.what());
    }
    catch (...)
    {
        Log::error(
            state->logger, "An error occurred while the %s server stopped accepting.", KELTO_LOG_SITE, name.c_str());
    }
}

// Second step, after stopAccepting or together with it. It may be entered twice: a stop on an I/O
// thread drains and leaves the state at DRAINED, and the next one from outside finds that value in
// `expected` and goes on to the join.
void AsioUdsHttpServer::Impl::doStopBody()
{
    std::lock_guard lock(serverMutex);
    doStopAcceptingLocked();

    int expected = NOT_ACCEPTING;
    if (stateWord.compare_exchange_strong(expected, DRAINED))
    {
        forcedStop = drainLocked();
    }
    else if (expected != DRAINED)
    {
        // Never started, or already stopped and joined.
        stateWord.store(STOPPED);
        return;
    }
    const auto& name = config().serverName;
    if (onOwnIoThread())
    {
        // The others end only after this one returns to its loop: the server's next stop from
        // another thread (its destructor at the latest) waits for them and joins them all.
        Log::info(state->logger,
                  "%s server stop asked on one of its own I/O threads; its threads are joined when the server is "
                  "stopped or destroyed from another thread.",
                  KELTO_LOG_SITE,
                  name.c_str());
        return;
    }
    stateWord.store(STOPPED);
    // Combined with the drain's result, since either may have stopped the context. closeLeftovers
    // must come after the join, when no thread can be running a session.
    if (awaitThreadsLocked())
    {
        forcedStop = true;
    }
    joinThreads();
    if (forcedStop)
    {
        closeLeftovers();
    }
    Log::info(state->logger, "%s server fully stopped.", KELTO_LOG_SITE, name.c_str());
}

// Waits for the live sessions to finish, up to drainTimeout, then closes those that remain and
// lets the threads run out of work. On an I/O thread the close follows at once, without a wait.
bool AsioUdsHttpServer::Impl::drainLocked()
{
    const auto& c = config();
    try
    {
        // The configured seconds are capped at 2^32, as a huge value would overflow when converted
        // to the finer units of the wait.
        if (!threads.empty() && !onOwnIoThread()
            && !waitForDrain(std::chrono::seconds(std::min<uint64_t>(c.drainTimeout, 1ULL << 32)),
                             [this] { return state->liveSessions.load() == 0; }))
        {
            Log::warning(state->logger,
                         "%zu %s request(s) had not been answered after %zu s; closing their connections. The peer will "
                         "see them fail rather than time out.",
                         KELTO_LOG_SITE,
                         state->liveSessions.load(),
                         c.serverName.c_str(),
                         c.drainTimeout);
        }

        // Asks the sessions to close before the guard goes, so that the threads still have these
        // tasks to run before run() can return.
        forEachSession([](Session& session) { session.shutdownClose(); });
        workGuard.reset();
        return false;
    }
    catch (const std::exception& e)
    {
        Log::error(state->logger,
                   "An error occurred while the %s server stopped: %s.",
                   KELTO_LOG_SITE,
                   c.serverName.c_str(),
                   e.what());
    }
    catch (...)
    {
        Log::error(state->logger, "An error occurred while the %s server stopped.", KELTO_LOG_SITE, c.serverName.c_str());
    }
    // The orderly close did not complete, so the context is stopped instead: the threads leave
    // run() without executing what is queued.
    runtime->io.stop();
    return true;
}

bool AsioUdsHttpServer::Impl::awaitThreadsLocked()
{
    if (threads.empty())
    {
        return false;
    }
    const auto& c = config();
    try
    {
        std::unique_lock exitLock(exitMutex);
        if (exitCondition.wait_for(exitLock, waits.ioThreads, [this] { return threadsReturned.load() == threads.size(); }))
        {
            return false;
        }
        Log::error(state->logger,
                   "The %s server's I/O threads did not drain within %lld s; forcing the I/O context to stop.",
                   KELTO_LOG_SITE,
                   c.serverName.c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(waits.ioThreads).count()));
    }
    catch (...)
    {
        Log::error(state->logger, "An error occurred while the %s server stopped.", KELTO_LOG_SITE, c.serverName.c_str());
    }
    // Makes run() return with work still queued, but cannot interrupt a handler that is executing.
    // The join that follows lasts until that handler returns.
    runtime->io.stop();
    return true;
}

// Never called on one of them (doStopBody returns before), so every join succeeds.
void AsioUdsHttpServer::Impl::joinThreads()
{
    for (auto& thread : threads)
    {
        thread.join();
    }
    threads.clear();
}

bool AsioUdsHttpServer::Impl::onOwnIoThread() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(threads.begin(), threads.end(), [self](const std::thread& t) { return t.get_id() == self; });
}

// After a forced stop the context holds sessions that no thread will run: their connections
// would stay open and they would keep the context alive. With every thread joined nothing
// else touches them; the completions their closing queues run here and call no handler.
void AsioUdsHttpServer::Impl::closeLeftovers()
{
    try
    {
        // Goes over a snapshot of the sessions instead of the registry itself.
        for (auto& session : state->sessionsSnapshot())
        {
            session->forceClose();
        }
        // A stopped context runs nothing until it is restarted. poll then executes what is ready
        // on this thread and returns without waiting for more.
        runtime->io.restart();
        runtime->io.poll();
    }
    catch (...)
    {
        // What is left goes with the process.
    }
}

AsioUdsHttpServer::AsioUdsHttpServer()
    : AsioUdsHttpServer(StopWaits {})
{
}

AsioUdsHttpServer::AsioUdsHttpServer(StopWaits waits)
    : m_impl(std::make_unique<Impl>(waits))
{
}

// The I/O threads and the accept handlers use the Impl through a plain pointer, so they have to be
// joined before it is destroyed. Destroy the server from a thread that is not one of its own,
// since stop does not join there.
AsioUdsHttpServer::~AsioUdsHttpServer()
{
    stop();
}

// The route table is changed without a lock, so all routes must be in place before start is
// called; afterwards this throws std::logic_error.
void AsioUdsHttpServer::addRoute(Method method, const std::string& path, Handler handler, RouteOptions options)
{
    if (m_impl->stateWord.load() != NEW)
    {
        throw std::logic_error("routes must be registered before the server is started");
    }
    RouteEntry entry {method, path, std::move(handler), options, nullptr};
    if (options.maxSessions != 0)
    {
        // Only a route with a cap of its own gets a counter; for the others the pointer stays
        // null. It is held by pointer because an atomic can be neither copied nor moved along with
        // the entry.
        entry.sessions = std::make_shared<std::atomic<uint64_t>>(0);
    }
    m_impl->state->routes.push_back(std::move(entry));
}

void AsioUdsHttpServer::start(const UdsHttpServerConfig& config)
{
    m_impl->start(config);
}

void AsioUdsHttpServer::stopAccepting() noexcept
{
    // Does not wait for a stop already in progress: whoever holds the mutex goes through
    // doStopAcceptingLocked too.
    std::unique_lock lock(m_impl->serverMutex, std::try_to_lock);
    if (lock.owns_lock())
    {
        m_impl->doStopAcceptingLocked();
    }
}

void AsioUdsHttpServer::stop() noexcept
{
    try
    {
        m_impl->doStopBody();
    }
    catch (...)
    {
        // Never throws; what could not be stopped is left to the process's end.
    }
}

// The counters are read one after another while requests go on, so they need not agree with each
// other. Before a start, or without a budget, the budget fields stay 0.
UdsHttpServerDiagnostics AsioUdsHttpServer::diagnostics() const
{
    auto& state = *m_impl->state;
    UdsHttpServerDiagnostics d;
    {
        const std::lock_guard lock(state.budgetMutex);
        if (state.budget && state.budget->capacity() != 0)
        {
            d.budgetAvailableBytes = state.budget->available();
            // Derived from the value just read, so the two always add up to the capacity:
            // 268435456 with 268431360 available gives 4096 in flight.
            d.budgetInflightBytes = state.budget->capacity() - d.budgetAvailableBytes;
            d.budgetInflightRequests = state.budget->resident();
        }
    }
    d.liveSessions = state.liveSessions.load();
    // The indices are the values of RouteClass: Data 0, Control 1, Liveness 2.
    d.dataSessions = state.classSessions[0].load();
    d.controlSessions = state.classSessions[1].load();
    d.livenessSessions = state.classSessions[2].load();
    d.rejectedBudget = state.rejectedBudget.load();
    d.rejectedSessionCap = state.rejectedSessionCap.load();
    d.rejectedShutdown = state.rejectedShutdown.load();
    d.rejectedNoResponse = state.rejectedNoResponse.load();
    return d;
}

std::unique_ptr<IUdsHttpServer> makeUdsHttpServer()
{
    return std::make_unique<AsioUdsHttpServer>();
}

} // namespace kelto::uds_http
