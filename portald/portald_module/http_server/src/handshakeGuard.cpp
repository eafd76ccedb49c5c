// What runs around each accepted connection before HTTP: the peer address check,
// the wait for a complete ClientHello within the read deadline, and the throttled
// lines of refused, timed-out and cut connections. Declared in serverTraits.hpp.
#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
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
// The format must take the count, the throttle window and the peer, in that order, since these
// three follow the log site in the call below.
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

// Runs when a connection is accepted. A mismatch doesn't close the connection: its id goes into
// the rejected set, and the dispatcher answers 403 to each request that arrives on it. An
// exception from here, such as for a connection without TLS, is turned into a rejection by the
// caller.
void checkPeerAddress(RejectedConnections& rejected,
                      const restinio::connection_state::notice_t& notice,
                      const restinio::connection_state::accepted_t& accepted)
{
    const std::string address = peerAddressText(notice.remote_endpoint().address());
    const bool matches = accepted.inspect_tls_or_throw(
        [&](const restinio::connection_state::tls_accessor_t& tls)
        {
            SSL* ssl = tls.native_handle();
            // SSL_get1_peer_certificate hands over a reference of its own, so it must be freed
            // here. It is null when the peer sent no certificate, which counts as a mismatch;
            // X509_free accepts null.
            X509* certificate = SSL_get1_peer_certificate(ssl);
            const bool result = certificateMatchesPeerIp(certificate, address);
            X509_free(certificate);
            return result;
        });
    if (matches)
    {
        return;
    }
    {
        // The block ends the lock before the warning is written, so logging doesn't hold up
        // threads that look up ids.
        std::lock_guard lock(rejected.mutex);
        rejected.ids.insert(notice.connection_id());
    }
    static common::ProcessLogThrottle throttle;
    const auto granted = throttle.record();
    if (granted.report && Log::hasLogFunction())
    {
        const auto window = granted.windowText();
        Log::warning(serverLogger(),
                     "verification_mode=full rejected %llu connection(s) %s: the client certificate does not list the "
                     "address the peer connected from (last one: %s). Behind a TLS-terminating proxy the peer is the "
                     "proxy, not the agent.",
                     KELTO_LOG_SITE,
                     static_cast<unsigned long long>(granted.occurrences),
                     window.c_str(),
                     address.c_str());
    }
}
} // namespace

// This function and the two below each have their own static throttle, so a flood of one kind of
// event doesn't use up the lines of another.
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

void logIdleConnectionGaveWay(const std::string& peer)
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle,
                  "Closed %llu idle connection(s) %s that had shown no credential, the oldest first, so that such "
                  "connections hold no more than a quarter of 'portald.max_inflight_bytes' (last one: %s).",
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

// Same lookup, but with IPv4-mapped addresses folded to plain IPv4, so that one peer has one
// spelling. Empty on failure.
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
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kMessageHeader = 4;
constexpr unsigned char kHandshakeRecord = 22;
constexpr unsigned char kClientHello = 1;
// The longest plaintext record, and the longest ClientHello the TLS library takes.
constexpr std::size_t kMaxRecord = 16384;
constexpr std::size_t kMaxHello = 131396;
// How far the opening is looked at: the longest ClientHello and some record headers.
constexpr std::size_t kMaxOpening = kMaxHello + 64 * kRecordHeader;
} // namespace

// Walks the TLS records at the start of the queue and returns how many bytes, counted from its
// start, are needed to decide further. A result above size means wait; otherwise there is nothing
// more to wait for, either because the ClientHello is complete or because the bytes are no
// acceptable one. With 3 bytes queued it returns 5; once the header announces 512 bytes it returns
// 517.
std::size_t helloBytesWanted(const unsigned char* peeked, std::size_t size)
{
    std::size_t at = 0;
    std::size_t message = 0;
    std::size_t helloLength = 0;
    unsigned char header[kMessageHeader];
    std::size_t headerSeen = 0;
    while (true)
    {
        if (size < at + kRecordHeader)
        {
            return at + kRecordHeader;
        }
        const std::size_t length = (std::size_t {peeked[at + 3]} << 8) | peeked[at + 4];
        if (peeked[at] != kHandshakeRecord || length == 0 || length > kMaxRecord)
        {
            return size;
        }
        const std::size_t end = at + kRecordHeader + length;
        if (size < end)
        {
            return end;
        }
        // A ClientHello may be split over several records, even inside its 4-byte header, so the
        // header is collected across records.
        for (std::size_t i = at + kRecordHeader; i < end && headerSeen < kMessageHeader; ++i)
        {
            header[headerSeen++] = peeked[i];
        }
        // Counts payload only, without record headers, to compare with the length the message
        // itself declares.
        message += length;
        // Zero means the length isn't known yet; once read it is at least 4, because the header is
        // included. A body of 512 gives 516, which in a single record ends at byte 521.
        if (headerSeen == kMessageHeader && helloLength == 0)
        {
            const std::size_t body = (std::size_t {header[1]} << 16) | (std::size_t {header[2]} << 8) | header[3];
            helloLength = kMessageHeader + body;
            if (header[0] != kClientHello || helloLength > kMaxHello)
            {
                return size;
            }
        }
        if ((helloLength != 0 && message >= helloLength) || end >= kMaxOpening)
        {
            return end;
        }
        at = end;
    }
}

// Decides whether the TLS handshake can start without having to wait for the rest of the
// ClientHello. The bytes are only peeked, so the TLS library still reads them from the start.
Opening awaitedOpening(int fd, HandshakeState& state)
{
    int queued = 0;
    // Falls back to one byte, so the buffer is never empty and recv can still look at the queue.
    if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0)
    {
        queued = 1;
    }
    // One buffer per I/O thread: what a connection sent stays in the kernel's queue.
    thread_local std::vector<unsigned char> buffer;
    buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(queued), kMaxOpening));
    const auto peeked = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    // An error, an empty queue and the peer's end all count as no bytes, for which the wanted size
    // is 5.
    const std::size_t have = peeked > 0 ? static_cast<std::size_t>(peeked) : 0;
    const std::size_t wanted = helloBytesWanted(buffer.data(), have);
    // Raises the socket's low-water mark so that it becomes readable only when the wanted bytes
    // are queued: first 5, then perhaps 517. This spares a wakeup for each trickled byte. If the
    // option can't be set, the function ends in Whole and the handshake goes ahead with what is
    // there.
    if (wanted > have && wanted > state.lowWater)
    {
        const int mark = static_cast<int>(wanted);
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0)
        {
            state.lowWater = wanted;
            return Opening::Awaited;
        }
    }
    else if (wanted > have)
    {
        // Short of the mark: woken by the peer's end, or by readiness left over.
        tcp_info info {};
        socklen_t length = sizeof info;
        const bool open =
            ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_ESTABLISHED;
        // After the peer's FIN the state is no longer ESTABLISHED and the missing bytes can't
        // come, so waiting on would be pointless.
        return open ? Opening::Awaited : Opening::Ended;
    }
    // The mark must go back to 1 before the handshake: with 517 left in place, a shorter message
    // from the client would not make the socket readable.
    if (state.lowWater > 1)
    {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        state.lowWater = 1;
    }
    return Opening::Whole;
}

// Negative durations count as zero, and one that reaches past the clock's range gives the latest
// time point instead of overflowing. INT64_MAX nanoseconds therefore means practically no
// deadline.
asio::steady_timer::time_point deadlineAfter(int64_t nanoseconds)
{
    using Clock = asio::steady_timer::clock_type;
    const auto now = Clock::now();
    // The room left is compared with the wish before anything is added, because the sum itself
    // could overflow.
    const auto room = Clock::time_point::max() - now;
    const auto wanted = std::chrono::nanoseconds(std::max<int64_t>(nanoseconds, 0));
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) <= wanted)
    {
        return Clock::time_point::max();
    }
    return now + std::chrono::duration_cast<Clock::duration>(wanted);
}
} // namespace detail

// The report flag isn't looked at here: the caller has already decided that the line is due, and
// the report only supplies the count and window.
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

// An accepted connection is checked against its certificate only when a rejected set exists; a
// closed one leaves both the ledger and that set. Other causes are ignored.
void FullModeListener::state_changed(const restinio::connection_state::notice_t& notice) noexcept
{
    const auto id = notice.connection_id();
    const auto cause = notice.cause();
    if (const auto* accepted = restinio::get_if<restinio::connection_state::accepted_t>(&cause))
    {
        if (!m_rejected)
        {
            return;
        }
        try
        {
            checkPeerAddress(*m_rejected, notice, *accepted);
        }
        catch (...)
        {
            // A check that cannot decide fails closed.
            try
            {
                std::lock_guard lock(m_rejected->mutex);
                m_rejected->ids.insert(id);
            }
            catch (...)
            {
            }
        }
        return;
    }
    if (restinio::get_if<restinio::connection_state::closed_t>(&cause) != nullptr)
    {
        if (m_ledger)
        {
            m_ledger->closed(id);
        }
        // Without this the set would grow with each rejected connection.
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
    // Only 1 is a match; 0 means no match and negative values are errors, which are refused too.
    const bool matches = X509_check_ip_asc(certificate, ip.c_str(), 0) == 1;
    // OpenSSL's error queue belongs to the thread, so an entry left here could be taken for a
    // failure of the next connection served on it.
    ERR_clear_error();
    return matches;
}

} // namespace portald::http
