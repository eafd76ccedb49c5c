// ServerTraits and the handshake guard's policy, private to the HTTPS server.
#pragma once

// The HTTP library's trait set of the listener: a guarded TLS socket, the
// throttled logger, the connection-state listener and the express router.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include "log_throttle/logThrottle.hpp"
#include "acceptSlots.hpp"
#include "clientHelloReader.hpp"
#include "handshakeLedger.hpp"
#include "requestIntake.hpp"
#include "tlsStream.hpp"

namespace portald::http
{

// Connections whose client certificate does not list the peer's address.
struct RejectedConnections
{
    std::mutex mutex;
    std::unordered_set<uint64_t> ids;

    bool contains(uint64_t id)
    {
        std::lock_guard lock(mutex);
        return ids.count(id) != 0;
    }
};

// Settings of the handshake guard shared by all sockets of one start.
struct HandshakeGuardPolicy
{
    int64_t handshakeTimeout {0};
    std::shared_ptr<HandshakeLedger> ledger;
    void (*onRefused)(const std::string& peer) {nullptr};
    void (*onTimedOut)(const std::string& peer) {nullptr};
    // How request heads and bodies are taken in; none: bodies are refused.
    std::shared_ptr<const IntakePolicy> intake;
    // In mode Full, the connections whose certificate does not list their peer; none in other modes.
    std::shared_ptr<RejectedConnections> rejected;
};

void logHandshakeRefused(const std::string& peer);
void logHandshakeTimedOut(const std::string& peer);
void logUnverifiedConnectionGaveWay(const std::string& peer);
void logHandshakeGaveWay(const std::string& peer);
void logHandshakeRefusedAfterCut(const std::string& peer);
void logHandshakeFoundNoRoom(const std::string& peer);

// IPv4 dotted for v4 peers, IPv6 text otherwise (mapped addresses kept).
std::string handshakePeerText(restinio::asio_ns::basic_socket<restinio::asio_ns::ip::tcp, restinio::asio_ns::any_io_executor>& socket);
// As above but an IPv4-mapped peer in its dotted form.
std::string peerAddressText(const restinio::asio_ns::ip::address& address);
// The connected peer as peerAddressText gives it; empty when unreadable.
std::string handshakePeerAddress(restinio::asio_ns::basic_socket<restinio::asio_ns::ip::tcp, restinio::asio_ns::any_io_executor>& socket);

// The listener's stream socket: a TCP socket until the peer's ClientHello
// is whole, then a TLS stream of ours over it, so that a connection holds
// little before its handshake and little more than its keys while idle. It
// carries the guard policy and, once the handshake is done, the connection's
// request intake, made current around every read and write completion so
// that the parser reaches it.
class GuardedTlsSocket
{
public:
    using executor_type = restinio::default_asio_executor;
    using Lowest = restinio::asio_ns::basic_socket<restinio::asio_ns::ip::tcp, restinio::asio_ns::any_io_executor>;

    GuardedTlsSocket(restinio::asio_ns::io_context& io,
                     std::shared_ptr<restinio::asio_ns::ssl::context> context,
                     std::shared_ptr<const HandshakeGuardPolicy> policy)
        : m_context(std::move(context))
        , m_tcp(io)
        , m_policy(std::move(policy))
    {
    }
    GuardedTlsSocket(GuardedTlsSocket&&) = default;
    GuardedTlsSocket& operator=(GuardedTlsSocket&&) = default;

    void swap(GuardedTlsSocket& other) { std::swap(*this, other); }

    Lowest& lowest_layer() { return m_tls ? m_tls->socket() : m_tcp; }
    const Lowest& lowest_layer() const { return m_tls ? m_tls->socket() : m_tcp; }
    auto get_executor() { return lowest_layer().get_executor(); }
    auto remote_endpoint() const { return lowest_layer().remote_endpoint(); }
    bool is_open() const { return lowest_layer().is_open(); }
    template<typename... Args>
    void cancel(Args&&... args)
    {
        lowest_layer().cancel(std::forward<Args>(args)...);
    }
    template<typename... Args>
    void shutdown(Args&&... args)
    {
        lowest_layer().shutdown(std::forward<Args>(args)...);
    }
    template<typename... Args>
    void close(Args&&... args)
    {
        m_seat.release();
        lowest_layer().close(std::forward<Args>(args)...);
    }
    // The connection's entry in the ledger, released when the socket closes or goes.
    void hold(HandshakeLedger::Seat seat) { m_seat = std::move(seat); }

    // The TLS stream over the connected socket, which reads the opening first, with the connection's intake.
    TlsStream& startTls(std::vector<char> opening)
    {
        m_tls = std::make_unique<TlsStream>(std::move(m_tcp), m_context->native_handle(), std::move(opening));
        if (m_policy && m_policy->intake)
        {
            m_intake = std::make_unique<RequestIntake>(m_policy->intake);
        }
        return *m_tls;
    }
    TlsStream* tls() const { return m_tls.get(); }

    const std::shared_ptr<const HandshakeGuardPolicy>& policy() const { return m_policy; }
    RequestIntake* intake() const { return m_intake.get(); }

    template<typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        namespace asio = restinio::asio_ns;
        auto* intake = m_intake.get();
        if (intake != nullptr && intake->readingStopped())
        {
            // Held until the connection closes (which cancels the wait) or the socket fails.
            auto executor = asio::get_associated_executor(handler, get_executor());
            lowest_layer().async_wait(
                asio::socket_base::wait_error,
                asio::bind_executor(executor,
                                    [intake, inner = std::forward<Handler>(handler)](const asio::error_code& ec) mutable
                                    {
                                        RequestIntake::Scope scope(intake);
                                        inner(ec ? ec : asio::error_code(asio::error::connection_reset), 0);
                                    }));
            return;
        }
        const asio::mutable_buffer buffer = *asio::buffer_sequence_begin(buffers);
        m_tls->async_read_some(
            buffers,
            withIntake(std::forward<Handler>(handler),
                       [intake, bytes = static_cast<char*>(buffer.data())](std::size_t length)
                       {
                           if (intake != nullptr)
                           {
                               intake->readInto(bytes, length);
                           }
                       }));
    }
    template<typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        m_tls->async_write_some(buffers, withIntake(std::forward<Handler>(handler), [](std::size_t) {}));
    }

private:
    // The handler with the intake current and the completed bytes told first. It runs on the handler's own
    // executor, which asio finds through it: a waiting read holds no copy of its own.
    template<typename Handler, typename Completed>
    struct WithIntake
    {
        TlsStream* stream;
        RequestIntake* intake;
        Completed completed;
        Handler inner;

        using executor_type = restinio::asio_ns::associated_executor_t<Handler, TlsStream::executor_type>;
        executor_type get_executor() const noexcept
        {
            return restinio::asio_ns::get_associated_executor(inner, stream->get_executor());
        }

        void operator()(const restinio::asio_ns::error_code& ec, std::size_t bytes)
        {
            RequestIntake::Scope scope(intake);
            completed(bytes);
            inner(ec, bytes);
        }
    };
    template<typename Handler, typename Completed>
    auto withIntake(Handler&& handler, Completed completed)
    {
        return WithIntake<std::decay_t<Handler>, Completed> {m_tls.get(), m_intake.get(), std::move(completed),
                                                             std::forward<Handler>(handler)};
    }

    std::shared_ptr<restinio::asio_ns::ssl::context> m_context;
    restinio::asio_ns::ip::tcp::socket m_tcp;
    std::unique_ptr<TlsStream> m_tls;
    std::shared_ptr<const HandshakeGuardPolicy> m_policy;
    std::unique_ptr<RequestIntake> m_intake;
    HandshakeLedger::Seat m_seat;
};

namespace detail
{
// One guarded handshake: its deadline and its share of the ledger.
struct HandshakeState
{
    HandshakeState(restinio::asio_ns::strand<restinio::asio_ns::any_io_executor> strand,
                   std::shared_ptr<HandshakeLedger> ledger,
                   HandshakeLedger::Share share,
                   std::string peer)
        : timer(strand)
        , retry(strand)
        , ledger(std::move(ledger))
        , share(std::move(share))
        , peer(std::move(peer))
    {
    }
    ~HandshakeState()
    {
        restinio::asio_ns::error_code ignored;
        timer.cancel(ignored);
        retry.cancel(ignored);
    }

    StrandTimer timer;
    // When a handshake waiting for room looks again on its own.
    StrandTimer retry;
    std::shared_ptr<HandshakeLedger> ledger;
    HandshakeLedger::Share share;
    std::string peer;
    bool done {false};
    bool timedOut {false};
    // The peer's opening, read before its TLS stream is made.
    ClientHelloReader opening;
    // The socket's receive low-water mark while the opening is read.
    std::size_t lowWater {1};
    // Waiting for room in the handshakes in progress, and told it may try again.
    bool waiting {false};
    bool roomNow {false};
};

// Charges what the opening is about to hold before more of it is read; false when it
// waits for room instead, and `room` is called once it may try again, or gives way.
bool roomForOpening(HandshakeState& state, HandshakeLedger::Cutter room, int64_t* retryIn);

enum class Opening
{
    Whole,      // read up to the end of the ClientHello; the socket is as it was
    Awaited,    // the low-water mark is at what the ClientHello still needs: wait again
    Ended,      // the peer went before it was whole
    Splintered, // in far more records than its ClientHello needs
};
// Reads what the peer sent of its opening, charging what it holds to the handshake.
Opening awaitedOpening(int fd, HandshakeState& state);
// Charges a TLS session's cost to the handshake; false when it waits for room
// instead, and `room` is called once it may try again.
bool roomForTls(HandshakeState& state, HandshakeLedger::Cutter room, int64_t* retryIn);

restinio::asio_ns::steady_timer::time_point deadlineAfter(int64_t nanoseconds);

// Marks the connection rejected when its client certificate does not list the address
// its peer connected from, or when that cannot be told.
void checkPeerAddress(RejectedConnections& rejected, uint64_t connectionId, GuardedTlsSocket& socket) noexcept;

// Ends a handshake that is still running, as its deadline would.
inline void cutHandshake(HandshakeState& state, GuardedTlsSocket& socket, void (*onTimedOut)(const std::string&))
{
    state.timedOut = true;
    if (onTimedOut != nullptr)
    {
        onTimedOut(state.peer);
    }
    restinio::asio_ns::error_code ignored;
    socket.lowest_layer().shutdown(restinio::asio_ns::ip::tcp::socket::shutdown_both, ignored);
    socket.lowest_layer().cancel(ignored);
}

// What the handshake does next once the handshakes in progress have room for it.
enum class Step
{
    ReadOpening,
    StartTls,
};

template<typename Executor, typename Finish>
void proceed(GuardedTlsSocket& socket, std::shared_ptr<HandshakeState> state, Executor executor, Finish finish, Step step);

// Ends a wait for room: only a handshake that still waits is woken, so that no other
// operation of its socket is ever cancelled for it.
inline void wakeWaiter(const std::weak_ptr<HandshakeState>& weak, GuardedTlsSocket& socket)
{
    auto current = weak.lock();
    if (current && current->waiting && !current->done && !current->timedOut)
    {
        current->roomNow = true;
        restinio::asio_ns::error_code ignored;
        socket.lowest_layer().cancel(ignored);
    }
}

// How the ledger tells a waiting handshake it may try again: on its strand, where the
// handshake's lambdas keep the connection, and with it the socket, alive while it waits.
template<typename Executor>
HandshakeLedger::Cutter roomCall(GuardedTlsSocket& socket, const std::shared_ptr<HandshakeState>& state, Executor executor)
{
    return [executor, weak = std::weak_ptr<HandshakeState>(state), &socket]
    { restinio::asio_ns::post(executor, [weak, &socket] { wakeWaiter(weak, socket); }); };
}

// Until there is room the handshake holds only what it read, reads nothing more and waits on its
// socket, which its deadline or a cut ends like any other wait; asked to, it looks again on its own.
template<typename Executor, typename Finish>
void waitForRoom(GuardedTlsSocket& socket, std::shared_ptr<HandshakeState> state, Executor executor, Finish finish,
                 Step step, int64_t retryIn)
{
    namespace asio = restinio::asio_ns;
    state->waiting = true;
    if (retryIn > 0)
    {
        state->retry.expires_after(std::chrono::nanoseconds(retryIn));
        state->retry.async_wait(asio::bind_executor(executor,
                                                    [weak = std::weak_ptr<HandshakeState>(state), &socket](const asio::error_code& ec)
                                                    {
                                                        if (!ec)
                                                        {
                                                            wakeWaiter(weak, socket);
                                                        }
                                                    }));
    }
    socket.lowest_layer().async_wait(
        asio::socket_base::wait_error,
        asio::bind_executor(executor,
                            [state, &socket, executor, finish = std::move(finish), step](const asio::error_code& ec) mutable
                            {
                                state->waiting = false;
                                asio::error_code ignored;
                                state->retry.cancel(ignored);
                                if (std::exchange(state->roomNow, false) && !state->timedOut)
                                {
                                    proceed(socket, std::move(state), executor, std::move(finish), step);
                                    return;
                                }
                                finish(ec ? ec : asio::error_code(asio::error::eof));
                            }));
}

// Waits for the next bytes of the peer's opening and reads them. A wake-up without a byte
// (readiness left over on a reused descriptor) waits again; a peer that closes or stalls
// before its ClientHello is whole never costs a TLS stream.
template<typename Executor, typename Finish>
void awaitClientHello(GuardedTlsSocket& socket, std::shared_ptr<HandshakeState> state, Executor executor, Finish finish)
{
    namespace asio = restinio::asio_ns;
    socket.lowest_layer().async_wait(
        asio::socket_base::wait_read,
        asio::bind_executor(
            executor,
            [state, &socket, executor, finish = std::move(finish)](const asio::error_code& ec) mutable
            {
                if (ec || state->timedOut)
                {
                    finish(ec ? ec : asio::error_code(asio::error::eof));
                    return;
                }
                switch (awaitedOpening(socket.lowest_layer().native_handle(), *state))
                {
                    case Opening::Whole:
                        proceed(socket, std::move(state), executor, std::move(finish), Step::StartTls);
                        return;
                    case Opening::Awaited:
                        proceed(socket, std::move(state), executor, std::move(finish), Step::ReadOpening);
                        return;
                    case Opening::Ended: finish(asio::error_code(asio::error::eof)); return;
                    case Opening::Splintered:
                        // Cut for its shape: reopening at once would cost the server the same again.
                        state->ledger->holdBack(state->share);
                        finish(asio::error_code(EPROTO, asio::system_category()));
                        return;
                }
            }));
}

// Reads more of the opening, or makes the TLS stream and starts its handshake, once the
// handshakes in progress have room for what that holds.
template<typename Executor, typename Finish>
void proceed(GuardedTlsSocket& socket, std::shared_ptr<HandshakeState> state, Executor executor, Finish finish, Step step)
{
    namespace asio = restinio::asio_ns;
    int64_t retryIn = 0;
    auto room = roomCall(socket, state, executor);
    const bool roomy = step == Step::ReadOpening ? roomForOpening(*state, std::move(room), &retryIn)
                                                 : roomForTls(*state, std::move(room), &retryIn);
    if (!roomy)
    {
        // One that gave way instead waits only for its cut.
        waitForRoom(socket, std::move(state), executor, std::move(finish), step, retryIn);
        return;
    }
    if (step == Step::ReadOpening)
    {
        awaitClientHello(socket, std::move(state), executor, std::move(finish));
        return;
    }
    auto& tls = socket.startTls(state->opening.takeBytes());
    if (!tls.valid())
    {
        finish(asio::error_code(ENOMEM, asio::system_category()));
        return;
    }
    tls.async_handshake(asio::bind_executor(executor, std::move(finish)));
}
} // namespace detail

namespace detail
{
// Arms the handshake's deadline: past it the handshake is cut and counted as timed out.
template<typename Executor, typename KeepAlive>
void armDeadline(const std::shared_ptr<HandshakeState>& state, const KeepAlive& keepAlive, GuardedTlsSocket& socket,
                 Executor executor, int64_t timeout, void (*onTimedOut)(const std::string&))
{
    namespace asio = restinio::asio_ns;
    state->timer.expires_at(deadlineAfter(timeout));
    state->timer.async_wait(asio::bind_executor(
        executor,
        [state, keepAlive, &socket, onTimedOut](const asio::error_code& ec)
        {
            if (ec || state->done)
            {
                return;
            }
            state->ledger->recordTimeout();
            if (state->waiting)
            {
                // It waited for room all along: the bound kept it out, not its own pace.
                cutHandshake(*state, socket, &logHandshakeFoundNoRoom);
                return;
            }
            state->ledger->holdBack(state->share);
            cutHandshake(*state, socket, onTimedOut);
        }));
}

// Lets the ledger cut the handshake when its bound is passed or its source gives way.
// While the handshake runs, its lambdas keep the connection and the state alive; a
// state that is gone or done needs no cut.
template<typename Executor>
void armLedgerCut(const std::shared_ptr<HandshakeState>& state, GuardedTlsSocket& socket, Executor executor,
                  void (*onTimedOut)(const std::string&))
{
    namespace asio = restinio::asio_ns;
    state->ledger->armCutter(
        state->share,
        [executor, weak = std::weak_ptr<HandshakeState>(state), &socket, onTimedOut](HandshakeLedger::Cut why)
        {
            const auto log = why == HandshakeLedger::Cut::OverBound ? &logHandshakeGaveWay : onTimedOut;
            asio::post(executor,
                       [weak, &socket, log]
                       {
                           auto current = weak.lock();
                           if (current && !current->done)
                           {
                               cutHandshake(*current, socket, log);
                           }
                       });
        });
}

// An established connection's intake learns its peer and bounds its reads, and the
// ledger counts the connection among those without a credential until a head shows one.
template<typename KeepAlive>
void startIntake(GuardedTlsSocket& socket, HandshakeState& state, const KeepAlive& keepAlive)
{
    namespace asio = restinio::asio_ns;
    auto* intake = socket.intake();
    if (intake == nullptr)
    {
        return;
    }
    const auto cut = [&socket]
    {
        asio::error_code ignored;
        socket.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.lowest_layer().cancel(ignored);
    };
    intake->setPeer(handshakePeerAddress(socket.lowest_layer()));
    intake->limitReads(state.timer.get_executor(), std::weak_ptr<void>(keepAlive), cut);
    intake->track(state.ledger, keepAlive->connection_id());
    // Only a connection whose heads the ledger hears of can be told it showed a credential.
    state.ledger->established(
        keepAlive->connection_id(),
        [executor = state.timer.get_executor(), weak = std::weak_ptr<void>(keepAlive), cut, peer = state.peer]
        {
            asio::post(executor,
                       [weak, cut, peer]
                       {
                           if (weak.lock())
                           {
                               logUnverifiedConnectionGaveWay(peer);
                               cut();
                           }
                       });
        },
        kConnectionCost);
}

// What ends the handshake: its deadline and cut disarmed, then the library's read of the
// first request, or the failure, a timed-out one as such.
template<typename KeepAlive, typename StartRead, typename Failed>
auto handshakeFinish(std::shared_ptr<HandshakeState> state, KeepAlive keepAlive, GuardedTlsSocket& socket,
                     StartRead startRead, Failed failed)
{
    namespace asio = restinio::asio_ns;
    return [state = std::move(state), keepAlive = std::move(keepAlive), &socket, startRead = std::move(startRead),
            failed = std::move(failed)](const asio::error_code& ec) mutable
    {
        state->done = true;
        asio::error_code ignored;
        state->timer.cancel(ignored);
        state->share.release();
        if (!ec)
        {
            if (socket.policy()->rejected)
            {
                checkPeerAddress(*socket.policy()->rejected, keepAlive->connection_id(), socket);
            }
            startIntake(socket, *state, keepAlive);
            RequestIntake::Scope scope(socket.intake());
            startRead();
        }
        else if (state->timedOut)
        {
            failed(asio::error_code(ETIMEDOUT, asio::system_category()));
        }
        else
        {
            failed(ec);
        }
    };
}

// The guarded handshake, then the library's read of the first request; on the connection's strand.
template<typename Connection, typename StartRead, typename Failed>
void guardHandshake(GuardedTlsSocket& socket, Connection& con, StartRead startRead, Failed failed)
{
    namespace asio = restinio::asio_ns;
    const auto& policy = socket.policy();
    std::string peer = handshakePeerText(socket.lowest_layer());
    socket.hold(policy->ledger->enter(con.connection_id()));
    auto why = HandshakeLedger::Refusal::None;
    auto share = policy->ledger->beginHandshake(con.connection_id(), peer, &why);
    if (!share)
    {
        if (why == HandshakeLedger::Refusal::AfterCut)
        {
            logHandshakeRefusedAfterCut(peer);
        }
        else if (policy->onRefused != nullptr)
        {
            policy->onRefused(peer);
        }
        if (why == HandshakeLedger::Refusal::AfterCut && policy->ledger->slotsToSpare())
        {
            // Held unread for the wait, then closed: refused at once, the peer would open again at once, and each
            // opening costs an accept.
            auto held = std::make_shared<asio::steady_timer>(con.get_executor());
            held->expires_at(deadlineAfter(policy->ledger->waitAfterCut()));
            held->async_wait(asio::bind_executor(
                con.get_executor(),
                [held, keepAlive = con.shared_from_this(), failed = std::move(failed)](const asio::error_code&) mutable
                { failed(asio::error_code(ECONNREFUSED, asio::system_category())); }));
            return;
        }
        failed(asio::error_code(ECONNREFUSED, asio::system_category()));
        return;
    }
    auto state = std::make_shared<HandshakeState>(con.get_executor(), policy->ledger, std::move(share), peer);
    auto keepAlive = con.shared_from_this();
    armDeadline(state, keepAlive, socket, con.get_executor(), policy->handshakeTimeout, policy->onTimedOut);
    armLedgerCut(state, socket, con.get_executor(), policy->onTimedOut);
    auto finish = handshakeFinish(state, keepAlive, socket, std::move(startRead), std::move(failed));
    // The TLS objects are made once the peer has sent its ClientHello: a connect that stays silent holds none.
    proceed(socket, std::move(state), con.get_executor(), std::move(finish), Step::ReadOpening);
}
} // namespace detail

// Runs the guarded handshake on the connection's strand, as the library starts a connection on its acceptor's
// executor: the ledger tells a waiter of room on that strand, and a call run beside the waiter's start, before its
// wait is armed, would be lost, leaving the peer unanswered until its deadline.
template<typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(GuardedTlsSocket& socket, Connection& con, StartRead startRead, Failed failed)
{
    restinio::asio_ns::dispatch(con.get_executor(),
                                [&socket, &con, keepAlive = con.shared_from_this(), startRead = std::move(startRead),
                                 failed = std::move(failed)]() mutable
                                { detail::guardHandshake(socket, con, std::move(startRead), std::move(failed)); });
}

// The peer-address check runs where the handshake completes: the listener needs no TLS stream.
inline restinio::impl::tls_socket_t* make_tls_socket_pointer_for_state_listener(GuardedTlsSocket&) noexcept
{
    return nullptr;
}

// The library's warn and error texts at debug level, one line per 90 s per severity.
class RestinioLogger
{
public:
    template<typename Builder>
    void trace(Builder&&) noexcept
    {
    }
    template<typename Builder>
    void info(Builder&&) noexcept
    {
    }
    template<typename Builder>
    void warn(Builder&& builder) noexcept
    {
        report(m_warnings, std::forward<Builder>(builder));
    }
    template<typename Builder>
    void error(Builder&& builder) noexcept
    {
        report(m_errors, std::forward<Builder>(builder));
    }

private:
    template<typename Builder>
    void report(common::LogThrottle& throttle, Builder&& builder) noexcept
    {
        const auto granted = throttle.record();
        if (!granted.report)
        {
            return;
        }
        try
        {
            const std::string message = builder();
            write(message, granted);
        }
        catch (...)
        {
        }
    }
    static void write(const std::string& message, const common::ThrottleReport& granted);

    common::LogThrottle m_warnings;
    common::LogThrottle m_errors;
};

// Tells the ledger of closed connections, and in mode Full forgets their rejection.
class FullModeListener
{
public:
    FullModeListener(std::shared_ptr<RejectedConnections> rejected, std::shared_ptr<HandshakeLedger> ledger)
        : m_rejected(std::move(rejected))
        , m_ledger(std::move(ledger))
    {
    }

    void state_changed(const restinio::connection_state::notice_t& notice) noexcept;

private:
    std::shared_ptr<RejectedConnections> m_rejected;
    std::shared_ptr<HandshakeLedger> m_ledger;
};

struct ServerTraits
    : public restinio::traits_t<restinio::asio_timer_manager_t,
                                RestinioLogger,
                                restinio::router::express_router_t<>,
                                restinio::default_strand_t,
                                GuardedTlsSocket>
{
    using connection_state_listener_t = FullModeListener;
    using http_methods_mapper_t = IntakeMethods;
    static constexpr bool use_connection_count_limiter = true;
};

using HttpServer = restinio::http_server_t<ServerTraits>;

} // namespace portald::http

namespace restinio
{
// The listener's connections are counted by its accept slots, which start again the accepts
// the library dropped.
template<>
struct connection_count_limit_types<portald::http::ServerTraits>
{
    using limiter_t = portald::http::AcceptSlots;
    using lifetime_monitor_t = connection_count_limits::connection_lifetime_monitor_t<limiter_t>;
};

// Settings of a guarded listener: the shared TLS context and the guard.
template<typename Settings>
class socket_type_dependent_settings_t<Settings, portald::http::GuardedTlsSocket>
{
protected:
    ~socket_type_dependent_settings_t() = default;

public:
    socket_type_dependent_settings_t() = default;
    socket_type_dependent_settings_t(socket_type_dependent_settings_t&&) = default;

    Settings& tls_context(std::shared_ptr<asio_ns::ssl::context> context) &
    {
        m_context = std::move(context);
        return static_cast<Settings&>(*this);
    }
    Settings& handshake_guard(std::shared_ptr<const portald::http::HandshakeGuardPolicy> policy) &
    {
        m_policy = std::move(policy);
        return static_cast<Settings&>(*this);
    }

    std::shared_ptr<asio_ns::ssl::context> giveaway_tls_context() { return std::move(m_context); }
    std::shared_ptr<const portald::http::HandshakeGuardPolicy> giveaway_handshake_guard() { return std::move(m_policy); }

private:
    std::shared_ptr<asio_ns::ssl::context> m_context;
    std::shared_ptr<const portald::http::HandshakeGuardPolicy> m_policy;
};

namespace impl
{
// One guarded socket per pending accept.
template<>
class socket_supplier_t<portald::http::GuardedTlsSocket>
{
protected:
    template<typename Settings>
    socket_supplier_t(Settings& settings, asio_ns::io_context& io)
        : m_context(settings.giveaway_tls_context())
        , m_policy(settings.giveaway_handshake_guard())
        , m_io(io)
    {
        portald::http::AcceptSlots::prepare<acceptor_t<portald::http::ServerTraits>>(settings, io);
        if (!m_policy || !m_policy->ledger)
        {
            throw exception_t {"handshake guard is not specified"};
        }
        if (!m_context)
        {
            throw exception_t {"TLS context is not specified"};
        }
        m_sockets.reserve(settings.concurrent_accepts_count());
        while (m_sockets.size() < settings.concurrent_accepts_count())
        {
            m_sockets.emplace_back(m_io, m_context, m_policy);
        }
    }
    virtual ~socket_supplier_t() = default;

    portald::http::GuardedTlsSocket& socket(std::size_t index) { return m_sockets.at(index); }

    auto move_socket(std::size_t index)
    {
        portald::http::GuardedTlsSocket fresh {m_io, m_context, m_policy};
        fresh.swap(m_sockets.at(index));
        return fresh;
    }

    auto concurrent_accept_sockets_count() const { return m_sockets.size(); }

private:
    std::shared_ptr<asio_ns::ssl::context> m_context;
    std::shared_ptr<const portald::http::HandshakeGuardPolicy> m_policy;
    asio_ns::io_context& m_io;
    std::vector<portald::http::GuardedTlsSocket> m_sockets;
};
} // namespace impl
} // namespace restinio
