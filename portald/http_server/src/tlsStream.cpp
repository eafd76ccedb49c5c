// The TLS session of TlsStream: its BIO over the socket and the steps of its
// handshake, reads and writes, with OpenSSL's outcomes as asio error codes.
#include "tlsStream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <openssl/err.h>

#include <asio/ssl/error.hpp>

namespace portald::http
{
namespace asio = restinio::asio_ns;

TlsStream::TlsStream(Socket socket, SSL_CTX* context, std::vector<char> opening)
    : m_socket(std::move(socket))
    , m_opening(std::move(opening))
{
    // Each record goes out as OpenSSL makes it (the session tickets after the handshake, one by one): held back
    // for the acknowledgement of the one before, the next would wait for the peer's delayed acknowledgement.
    asio::error_code ignored;
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    const BIO_METHOD* method = wireMethod();
    SSL* ssl = method != nullptr ? SSL_new(context) : nullptr;
    BIO* wire = ssl != nullptr ? BIO_new(method) : nullptr;
    if (wire == nullptr)
    {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    BIO_set_data(wire, this);
    BIO_set_init(wire, 1);
    SSL_set_bio(ssl, wire, wire);
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // One receive takes what the socket holds, as far as a record buffer goes, rather than a record's header and
    // then its body: half the calls for a body in full records. The buffer still goes once it is empty.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_accept_state(ssl);
    m_ssl = ssl;
}

TlsStream::~TlsStream()
{
    SSL_free(m_ssl);
}

TlsStream::Outcome TlsStream::handshakeStep()
{
    if (m_ssl == nullptr)
    {
        return {Want::Nothing, asio::error_code(ENOMEM, asio::system_category()), 0};
    }
    ERR_clear_error();
    return outcomeOf(SSL_do_handshake(m_ssl), 0);
}

TlsStream::Outcome TlsStream::readStep(void* data, std::size_t size)
{
    if (size == 0)
    {
        return {};
    }
    ERR_clear_error();
    std::size_t read = 0;
    const int result = SSL_read_ex(m_ssl, data, size, &read);
    return outcomeOf(result, read);
}

TlsStream::Outcome TlsStream::writeStep(const Gathered& gathered)
{
    if (gathered.count == 0)
    {
        return {};
    }
    const void* data = gathered.parts[0].data();
    std::size_t size = gathered.parts[0].size();
    // Made again at each try: a retried write hands OpenSSL the same bytes.
    char joined[kGathered];
    if (size < kGathered && gathered.count > 1)
    {
        size = 0;
        for (std::size_t i = 0; i < gathered.count && size < kGathered; ++i)
        {
            const std::size_t n = std::min(gathered.parts[i].size(), kGathered - size);
            std::memcpy(joined + size, gathered.parts[i].data(), n);
            size += n;
        }
        data = joined;
    }
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(m_ssl, data, size, &written);
    return outcomeOf(result, written);
}

TlsStream::Outcome TlsStream::outcomeOf(int result, std::size_t bytes)
{
    if (result == 1)
    {
        return {Want::Nothing, {}, bytes};
    }
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_WANT_READ)
    {
        return {Want::Read, {}, 0};
    }
    if (error == SSL_ERROR_WANT_WRITE)
    {
        return {Want::Write, {}, 0};
    }
    Outcome failed;
    if (error == SSL_ERROR_ZERO_RETURN || m_ended)
    {
        // A close_notify, or the peer's end of its side, even within a record.
        failed.error = asio::error::eof;
    }
    else if (error == SSL_ERROR_SYSCALL && m_errno != 0)
    {
        failed.error = asio::error_code(m_errno, asio::system_category());
    }
    else
    {
        const unsigned long code = ERR_get_error();
        failed.error = code != 0 ? asio::error_code(static_cast<int>(code), asio::error::get_ssl_category())
                                 : asio::error_code(asio::error::connection_reset);
    }
    ERR_clear_error();
    return failed;
}

int TlsStream::wireRead(BIO* bio, char* out, int size)
{
    BIO_clear_retry_flags(bio);
    auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
    if (size <= 0)
    {
        return 0;
    }
    if (stream->m_given < stream->m_opening.size())
    {
        const std::size_t n = std::min(stream->m_opening.size() - stream->m_given, static_cast<std::size_t>(size));
        std::memcpy(out, stream->m_opening.data() + stream->m_given, n);
        stream->m_given += n;
        if (stream->m_given == stream->m_opening.size())
        {
            std::vector<char>().swap(stream->m_opening);
            stream->m_given = 0;
        }
        return static_cast<int>(n);
    }
    ssize_t got = 0;
    do
    {
        // The descriptor is read at each call: once the socket is closed, its number may be another's.
        got = ::recv(stream->m_socket.native_handle(), out, static_cast<std::size_t>(size), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
    {
        return static_cast<int>(got);
    }
    if (got == 0)
    {
        stream->m_ended = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
    {
        BIO_set_retry_read(bio);
        return -1;
    }
    stream->m_errno = errno;
    return -1;
}

int TlsStream::wireWrite(BIO* bio, const char* in, int size)
{
    BIO_clear_retry_flags(bio);
    auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
    if (size <= 0)
    {
        return 0;
    }
    ssize_t sent = 0;
    do
    {
        sent = ::send(stream->m_socket.native_handle(), in, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0)
    {
        return static_cast<int>(sent);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
    {
        BIO_set_retry_write(bio);
        return -1;
    }
    stream->m_errno = errno;
    return -1;
}

long TlsStream::wireControl(BIO* bio, int command, long, void*)
{
    switch (command)
    {
        // Every write goes straight to the socket: there is nothing to flush.
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return static_cast<TlsStream*>(BIO_get_data(bio))->m_ended ? 1 : 0;
        default: return 0;
    }
}

const BIO_METHOD* TlsStream::wireMethod()
{
    static const BIO_METHOD* const method = []
    {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "portald socket");
        if (made != nullptr)
        {
            BIO_meth_set_read(made, wireRead);
            BIO_meth_set_write(made, wireWrite);
            BIO_meth_set_ctrl(made, wireControl);
        }
        return made;
    }();
    return method;
}

} // namespace portald::http
