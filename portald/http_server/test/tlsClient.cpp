// The http_server tests' TLS client and port holders: held ports, TCP connections,
// handshakes and requests, ClientHello bytes, openings cut into records and a client
// whose bytes are held back.
#include "tlsClient.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace portald::http::test
{

namespace
{
// Left open: a port given back would be free for another test's bind or connect before the server binds it.
uint16_t holdPort(int family)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes, so they cannot hold
    // the port after it ends.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int off = 0;
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one; getsockname then writes
    // the chosen port into the same structure.
    sockaddr_storage address {};
    socklen_t length = 0;
    if (family == AF_INET6)
    {
        auto& any = reinterpret_cast<sockaddr_in6&>(address);
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        length = sizeof(any);
    }
    else
    {
        auto& loopback = reinterpret_cast<sockaddr_in&>(address);
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(loopback);
    }
    // The options must be set before bind to have effect on it. Clearing IPV6_V6ONLY makes the
    // IPv6 socket claim the port for IPv4 as well. The chain stops at the first failing call, so
    // errno in the message belongs to that call.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0
        || (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0)
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        throw std::runtime_error(std::string("no port to hold: ") + std::strerror(errno));
    }
    return family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}
} // namespace

uint16_t freePort()
{
    return holdPort(AF_INET);
}

uint16_t freeDualStackPort()
{
    return holdPort(AF_INET6);
}

// Does not throw when the connection fails: connected() then returns false.
TcpConnection::TcpConnection(const std::string& address, uint16_t port, const std::string& sourceAddress)
{
    // A colon marks an IPv6 literal. Both addresses must be numeric, since inet_pton resolves no
    // host names.
    const bool v6 = address.find(':') != std::string::npos;
    m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Limits each blocking receive to 3 seconds, so a silent server ends a read instead of hanging
    // the test.
    setReceiveTimeoutMs(3000);
    if (!sourceAddress.empty() && v6)
    {
        // The source port stays 0, so the kernel picks one and only the address is fixed.
        sockaddr_in6 source {};
        source.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, sourceAddress.c_str(), &source.sin6_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    }
    else if (!sourceAddress.empty())
    {
        sockaddr_in source {};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    }
    if (v6)
    {
        sockaddr_in6 target {};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &target.sin6_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    }
    else
    {
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    }
}

TcpConnection::~TcpConnection()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

void TcpConnection::setReceiveTimeoutMs(int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value
    // of 0 would turn the limit off.
    timeval tv {ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

std::string TcpConnection::readSome()
{
    char buffer[4096];
    const auto n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool TcpConnection::closedByPeer()
{
    char buffer[4096];
    while (true)
    {
        // Data still in transit is read and dropped until the end shows. The time limit applies to
        // each recv, so it starts again after every piece of data.
        const auto n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n > 0)
        {
            continue;
        }
        if (n == 0)
        {
            return true;
        }
        // A time-out sets EAGAIN or EWOULDBLOCK and so gives false: the peer still holds the
        // connection open.
        return errno == ECONNRESET;
    }
}

// Uses no network. SSL_connect writes its ClientHello into the memory BIO out, finds nothing to
// read in in, and returns with the handshake unfinished.
std::string clientHelloBytes()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL takes ownership of both BIOs here, so SSL_free releases them too.
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);
    std::string bytes(static_cast<std::size_t>(BIO_pending(out)), '\0');
    BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return bytes;
}

std::string openingInRecords(std::size_t declared, std::size_t recordSize)
{
    // A handshake message starts with its type, 1 for ClientHello, and a 3-byte big-endian length.
    // With declared = 1000 the header is 01 00 03 E8 and the whole message is 1004 bytes.
    std::string message = "\x01";
    message += static_cast<char>((declared >> 16) & 0xff);
    message += static_cast<char>((declared >> 8) & 0xff);
    message += static_cast<char>(declared & 0xff);
    message += std::string(declared, 'h');
    std::string records;
    // An upper bound with 5 header bytes for each record. For 1004 bytes in records of 300 it
    // reserves 3 * 305 + 305 = 1220, while the result takes 1004 + 4 * 5 = 1024. recordSize must
    // be at least 1, as it is the divisor here and the step of the loop.
    records.reserve(message.size() / recordSize * (recordSize + 5) + recordSize + 5);
    for (std::size_t from = 0; from < message.size(); from += recordSize)
    {
        const std::size_t length = std::min(recordSize, message.size() - from);
        // Record header: type 0x16 for handshake, version 03 01, then the length in two big-endian
        // bytes. The last record may be shorter: 1004 bytes in records of 300 give 300, 300, 300
        // and 104.
        records += std::string {"\x16\x03\x01"} + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
        records.append(message, from, length);
    }
    return records;
}

namespace
{
// Takes everything waiting in the BIO and leaves it empty; the result is "" when nothing waits.
std::string drained(BIO* bio)
{
    std::string bytes(static_cast<std::size_t>(BIO_pending(bio)), '\0');
    BIO_read(bio, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}
} // namespace

// OpenSSL never touches the socket here. It reads from in and writes to out, and this function
// moves the bytes between those and the connection, which lets it decide when each piece leaves.
std::string askWithBytesHeld(TcpConnection& tcp,
                             const std::function<std::vector<std::string>(const std::string&)>& shape,
                             std::chrono::milliseconds pause,
                             std::chrono::milliseconds delay,
                             const std::string& request,
                             std::chrono::seconds within,
                             const std::function<void(SSL*)>& prepare)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    if (prepare)
    {
        prepare(ssl.get());
    }
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_connect_state(ssl.get());
    // Cannot finish yet, as in is still empty; the call only puts the ClientHello into out for the
    // loop below to cut up.
    SSL_do_handshake(ssl.get());
    for (const auto& piece : shape(drained(out)))
    {
        ::send(tcp.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(pause);
    }
    // Keeps the request from being written again in later rounds.
    bool asked = false;
    std::string answer;
    for (const auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;)
    {
        if (!SSL_is_init_finished(ssl.get()))
        {
            SSL_do_handshake(ssl.get());
        }
        if (SSL_is_init_finished(ssl.get()) && !asked)
        {
            asked = SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0;
        }
        char buffer[16384];
        // With in used up, SSL_read returns at once instead of blocking, which ends this loop. It
        // also handles messages the server sends after the handshake.
        for (int read = 0; (read = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
        {
            answer.append(buffer, static_cast<std::size_t>(read));
        }
        if (const auto line = answer.find("\r\n"); line != std::string::npos)
        {
            return answer.substr(0, line);
        }
        // In TLS 1.3 the client's last handshake message and the request are both written in the
        // round that finishes the handshake, so they leave together after a single delay.
        if (const std::string flight = drained(out); !flight.empty())
        {
            std::this_thread::sleep_for(delay);
            ::send(tcp.fd(), flight.data(), flight.size(), MSG_NOSIGNAL);
        }
        // Waits at most 50 ms, so the loop keeps checking its deadline while the server is silent.
        pollfd ready {tcp.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0)
        {
            const auto got = ::recv(tcp.fd(), buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                return "closed by the server";
            }
            // The next round hands these bytes to the handshake or to SSL_read.
            BIO_write(in, buffer, static_cast<int>(got));
        }
    }
    return "no answer";
}

TlsClient::TlsClient(const std::string& address,
                     uint16_t port,
                     std::optional<ClientIdentity> identity,
                     int maxVersion,
                     const std::string& sourceAddress,
                     bool awaitClientCertificateVerdict)
    : m_tcp(address, port, sourceAddress)
{
    m_context = SSL_CTX_new(TLS_client_method());
    // The client accepts any server certificate, so a failed handshake does not come from the
    // client distrusting the test root.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    if (maxVersion != 0)
    {
        SSL_CTX_set_max_proto_version(m_context, maxVersion);
    }
    if (identity)
    {
        // The BIO reads the PEM text in place without copying it, so identity has to live until
        // the BIO is freed.
        BIO* certBio = BIO_new_mem_buf(identity->certificatePem.data(), static_cast<int>(identity->certificatePem.size()));
        X509* certificate = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(identity->keyPem.data(), static_cast<int>(identity->keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        // The context takes its own references to the certificate and the key, so the ones held
        // here are released below.
        SSL_CTX_use_certificate(m_context, certificate);
        SSL_CTX_use_PrivateKey(m_context, key);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    // m_ssl stays null and m_ok false. write() and fill() check for null, so a client that never
    // connected sends nothing and reads an empty response.
    if (!m_tcp.connected())
    {
        return;
    }
    m_ssl = SSL_new(m_context);
    // SSL_set_fd leaves closing the descriptor to its owner, here m_tcp.
    SSL_set_fd(m_ssl, m_tcp.fd());
    m_ok = SSL_connect(m_ssl) == 1;
    if (m_ok && awaitClientCertificateVerdict)
    {
        // In TLS 1.3 a refused client certificate shows at the first read;
        // a zero-length peek forces that exchange.
        char probe;
        // A server that accepts the certificate may send nothing, so the short limit keeps the
        // wait for a successful handshake to about 200 ms.
        m_tcp.setReceiveTimeoutMs(200);
        const int n = SSL_peek(m_ssl, &probe, 1);
        if (n <= 0)
        {
            const int error = SSL_get_error(m_ssl, n);
            // Silence until the time-out counts as acceptance, while an alert or a closed
            // connection counts as refusal. Data that arrives leaves m_ok true, and since it was
            // only peeked at, a later read still gets it.
            m_ok = error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        m_tcp.setReceiveTimeoutMs(3000);
    }
    // OpenSSL keeps one error queue per thread, and entries left in it could distort what
    // SSL_get_error reports for a later call.
    ERR_clear_error();
}

TlsClient::~TlsClient()
{
    // m_tcp closes the socket only after this body has run, so the SSL object is freed while its
    // descriptor is still open.
    if (m_ssl != nullptr)
    {
        SSL_free(m_ssl);
    }
    SSL_CTX_free(m_context);
}

void TlsClient::write(const std::string& bytes)
{
    if (m_ssl != nullptr)
    {
        SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
    }
}

// Adds the result of one SSL_read to m_buffer. End of stream, time-out and error all give false,
// which readResponse() takes as the end of the data.
bool TlsClient::fill()
{
    if (m_ssl == nullptr)
    {
        return false;
    }
    char buffer[16384];
    const int n = SSL_read(m_ssl, buffer, sizeof(buffer));
    if (n <= 0)
    {
        ERR_clear_error();
        return false;
    }
    m_buffer.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Bytes beyond the response stay in m_buffer for the next call, so several responses can be read
// from one connection in turn.
ParsedResponse TlsClient::readResponse()
{
    ParsedResponse response;
    std::size_t headEnd;
    while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
    {
        if (!fill())
        {
            return response;
        }
    }
    // The head keeps the line break of its last header line (+ 2), while the buffer also drops the
    // blank line (+ 4).
    response.head = m_buffer.substr(0, headEnd + 2);
    m_buffer.erase(0, headEnd + 4);
    if (response.head.size() > 12)
    {
        // In "HTTP/1.1 200 OK" the status code is the three characters from offset 9.
        response.status = std::stoi(response.head.substr(9, 3));
    }
    // Header names may come in any letter case, so the searches use a lower-case copy and
    // response.head keeps the original.
    std::string lower = response.head;
    for (auto& c : lower)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (const auto at = lower.find("content-length: "); at != std::string::npos)
    {
        // "content-length: " is 16 characters long, and stoul stops at the line break after the
        // number.
        const auto length = std::stoul(lower.substr(at + 16));
        // If the connection ends early, the body is whatever arrived, shorter than the declared
        // length.
        while (m_buffer.size() < length && fill())
        {
        }
        response.body = m_buffer.substr(0, length);
        m_buffer.erase(0, std::min(length, m_buffer.size()));
        return response;
    }
    if (lower.find("transfer-encoding: chunked") == std::string::npos)
    {
        return response;
    }
    while (true)
    {
        std::size_t lineEnd;
        while ((lineEnd = m_buffer.find("\r\n")) == std::string::npos)
        {
            if (!fill())
            {
                return response;
            }
        }
        // Chunk sizes are hexadecimal: "1a" means 26 bytes.
        const auto size = std::stoul(m_buffer.substr(0, lineEnd), nullptr, 16);
        // Waits for the size line, the data and both line breaks. For "5\r\nhello\r\n", lineEnd is
        // 1 and 1 + 2 + 5 + 2 = 10 bytes are needed.
        while (m_buffer.size() < lineEnd + 2 + size + 2)
        {
            if (!fill())
            {
                return response;
            }
        }
        if (size == 0)
        {
            // The closing "0\r\n\r\n" is 1 + 4 = 5 bytes. terminated is set only here, so false
            // after a chunked body means the stream was cut off or timed out.
            m_buffer.erase(0, lineEnd + 4);
            response.terminated = true;
            return response;
        }
        response.body.append(m_buffer, lineEnd + 2, size);
        response.chunks.push_back(size);
        m_buffer.erase(0, lineEnd + 2 + size + 2);
    }
}

// Only builds the text; the caller sends it with write(). Every line in extraHeaders must end with
// its own "\r\n", because the next header or the blank line follows directly.
std::string TlsClient::request(const std::string& method,
                               const std::string& target,
                               const std::string& body,
                               const std::string& extraHeaders)
{
    std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders;
    // A POST with an empty body still states "Content-Length: 0", while a GET without a body has
    // no such header.
    if (!body.empty() || method == "POST")
    {
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    bytes += "\r\n" + body;
    return bytes;
}

} // namespace portald::http::test
