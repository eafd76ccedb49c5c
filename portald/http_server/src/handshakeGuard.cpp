// What runs around each accepted connection before HTTP: the peer address check,
// the wait for a complete ClientHello within the read deadline, and the throttled
// lines of refused, timed-out and cut connections. Declared in serverTraits.hpp.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "peerCheck.hpp"
#include "serverLog.hpp"
#include "serverTraits.hpp"

namespace portald::http
{
namespace asio = restinio::asio_ns;

namespace
{
void warnThrottled(common::LogThrottle& throttle, const char* format, const std::string& peer)
{
    const auto granted = throttle.record();
    if (!granted.report || !Log::hasLogFunction())
    {
        return;
    }
    const auto window = granted.windowText();
    Log::warning(serverLogger(),
                 format,
                 KELTO_LOG_SITE,
                 static_cast<unsigned long long>(granted.occurrences),
                 window.c_str(),
                 peer.c_str());
}

} // namespace

void logHandshakeRefused(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Refused %llu connection(s) %s: too many TLS handshakes in progress from one address (last one: %s). "
                  "See 'portald.max_handshakes_per_source'.",
                  peer);
}

void logHandshakeTimedOut(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Closed %llu connection(s) %s that did not complete the TLS handshake in time (last one: %s). See "
                  "'portald.http_read_timeout'.",
                  peer.empty() ? std::string("unknown") : peer);
}

void logHandshakeGaveWay(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Closed %llu connection(s) %s whose TLS handshake was not done, the oldest first of the sources "
                  "holding the most, so that handshakes in progress hold no more than a quarter of "
                  "'portald.max_inflight_bytes' (last one: %s).",
                  peer.empty() ? std::string("unknown") : peer);
}

void logHandshakeRefusedAfterCut(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Refused %llu connection(s) %s from an address whose last TLS handshake was cut, for a tenth of "
                  "'portald.http_read_timeout' after the cut (last one: %s).",
                  peer);
}

void logHandshakeFoundNoRoom(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Closed %llu connection(s) %s whose TLS handshake waited until its deadline for room among the "
                  "handshakes in progress, which hold no more than a quarter of 'portald.max_inflight_bytes' (last "
                  "one: %s).",
                  peer.empty() ? std::string("unknown") : peer);
}

void logUnverifiedConnectionGaveWay(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Closed %llu connection(s) %s that had shown no credential, the oldest first of the sources holding "
                  "the most, so that such connections hold no more than a quarter of 'portald.max_inflight_bytes' "
                  "(last one: %s).",
                  peer.empty() ? std::string("unknown") : peer);
}

std::string handshakePeerText(asio::basic_socket<asio::ip::tcp, asio::any_io_executor>& socket)
{
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
    {
        return {};
    }
    return endpoint.address().to_string(ec);
}

std::string handshakePeerAddress(asio::basic_socket<asio::ip::tcp, asio::any_io_executor>& socket)
{
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : peerAddressText(endpoint.address());
}

std::string peerAddressText(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
    {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

namespace detail
{
namespace
{
// What a connection holds before its TLS stream is made (its record, its read
// buffer, its socket in the kernel), besides the opening read, and while its
// TLS handshake is under way.
constexpr uint64_t kOpeningCost = 12 * 1024;
constexpr uint64_t kTlsHandshakeCost = 112 * 1024;
// The most the opening waits for at once. The receive buffer is left to the
// kernel, which grows it as a connection needs: a low-water mark above half of
// it would grow it at once and clamp the window.
constexpr std::size_t kMostAwaited = 4096;
// What one read takes: a record header and the longest record.
constexpr std::size_t kLongestRead = 5 + 16384;

void chargeOpening(HandshakeState& state)
{
    state.ledger->charge(state.share, kOpeningCost + state.opening.held());
}

void setLowWater(int fd, HandshakeState& state, std::size_t mark)
{
    const int value = static_cast<int>(mark);
    if (mark != state.lowWater && ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0)
    {
        state.lowWater = mark;
    }
}
} // namespace

bool roomForOpening(HandshakeState& state, HandshakeLedger::Cutter room, int64_t* retryIn)
{
    // What the next read adds at least; a read of more is charged once it is held.
    const auto next = std::min(state.opening.wanted(), kLongestRead);
    if (state.opening.bytes().empty())
    {
        // A connection's first read is what it costs to tell an agent from a stall: it never waits, but behind a
        // whole ClientHello waiting for room, which openings read at once would keep out for as long as they come.
        // Waiting there, it is no stall yet: nothing of it is cut for its source's share.
        if (!state.ledger->wholeOpeningsWait())
        {
            chargeOpening(state);
            return true;
        }
        return state.ledger->chargeOrWait(state.share, kOpeningCost + next, std::move(room), true, retryIn);
    }
    return state.ledger->chargeOrWait(state.share, kOpeningCost + state.opening.held() + next, std::move(room), false,
                                      retryIn);
}

Opening awaitedOpening(int fd, HandshakeState& state)
{
    auto& opening = state.opening;
    // One buffer per I/O thread, made at its first opening: a thread that reads none holds
    // none. What is read into it is kept by the opening.
    thread_local std::unique_ptr<char[]> t_buffer;
    if (!t_buffer)
    {
        t_buffer = std::make_unique<char[]>(kLongestRead);
    }
    char* const buffer = t_buffer.get();
    // One buffer's worth a round: each next one is charged before it is read.
    ssize_t got = 0;
    do
    {
        got = ::recv(fd, buffer, kLongestRead, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
    {
        return Opening::Ended;
    }
    if (got > 0)
    {
        opening.take(buffer, static_cast<std::size_t>(got));
    }
    chargeOpening(state);
    switch (opening.state())
    {
        case ClientHelloReader::State::Reading:
            setLowWater(fd, state, std::min(opening.wanted(), kMostAwaited));
            return Opening::Awaited;
        case ClientHelloReader::State::Splintered: return Opening::Splintered;
        case ClientHelloReader::State::Whole: break;
    }
    setLowWater(fd, state, 1);
    return Opening::Whole;
}

bool roomForTls(HandshakeState& state, HandshakeLedger::Cutter room, int64_t* retryIn)
{
    return state.ledger->chargeOrWait(state.share, kTlsHandshakeCost, std::move(room), true, retryIn);
}

void checkPeerAddress(RejectedConnections& rejected, uint64_t connectionId, GuardedTlsSocket& socket) noexcept
{
    try
    {
        const std::string address = handshakePeerAddress(socket.lowest_layer());
        X509* certificate = socket.tls() != nullptr ? SSL_get1_peer_certificate(socket.tls()->native_handle()) : nullptr;
        const bool matches = certificateMatchesPeerIp(certificate, address);
        X509_free(certificate);
        if (matches)
        {
            return;
        }
        {
            std::lock_guard lock(rejected.mutex);
            rejected.ids.insert(connectionId);
        }
        static common::ProcessLogThrottle throttle;
        const auto granted = throttle.record();
        if (granted.report && Log::hasLogFunction())
        {
            const auto window = granted.windowText();
            Log::warning(serverLogger(),
                         "verification_mode=full rejected %llu connection(s) %s: the client certificate does not list "
                         "the address the peer connected from (last one: %s). Behind a TLS-terminating proxy the peer "
                         "is the proxy, not the agent.",
                         KELTO_LOG_SITE,
                         static_cast<unsigned long long>(granted.occurrences),
                         window.c_str(),
                         address.c_str());
        }
    }
    catch (...)
    {
        // A check that cannot decide fails closed.
        try
        {
            std::lock_guard lock(rejected.mutex);
            rejected.ids.insert(connectionId);
        }
        catch (...)
        {
        }
    }
}

asio::steady_timer::time_point deadlineAfter(int64_t nanoseconds)
{
    using Clock = asio::steady_timer::clock_type;
    const auto now = Clock::now();
    const auto room = Clock::time_point::max() - now;
    const auto wanted = std::chrono::nanoseconds(std::max<int64_t>(nanoseconds, 0));
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) <= wanted)
    {
        return Clock::time_point::max();
    }
    return now + std::chrono::duration_cast<Clock::duration>(wanted);
}
} // namespace detail

void RestinioLogger::write(const std::string& message, const common::ThrottleReport& granted)
{
    if (!Log::hasLogFunction())
    {
        return;
    }
    static const Log::LogFn logger("kelto-manager-portald:http-server(restinio)");
    const auto window = granted.windowText();
    Log::debug(logger,
               "%s (%llu occurrence(s) %s)",
               Log::SourceLocation {__FILE__, __LINE__, "logThrottled"},
               message.c_str(),
               static_cast<unsigned long long>(granted.occurrences),
               window.c_str());
}

void FullModeListener::state_changed(const restinio::connection_state::notice_t& notice) noexcept
{
    const auto id = notice.connection_id();
    const auto cause = notice.cause();
    if (restinio::get_if<restinio::connection_state::closed_t>(&cause) != nullptr)
    {
        if (m_ledger)
        {
            m_ledger->closed(id);
        }
        if (m_rejected)
        {
            try
            {
                std::lock_guard lock(m_rejected->mutex);
                m_rejected->ids.erase(id);
            }
            catch (...)
            {
            }
        }
    }
}

bool certificateMatchesPeerIp(X509* certificate, const std::string& ip)
{
    if (certificate == nullptr)
    {
        return false;
    }
    const bool matches = X509_check_ip_asc(certificate, ip.c_str(), 0) == 1;
    ERR_clear_error();
    return matches;
}

} // namespace portald::http
