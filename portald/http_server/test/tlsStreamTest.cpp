// Tests of the TLS stream over loopback TCP against a blocking OpenSSL client:
// how the peer's ends are reported, key updates both ways with completions never
// run inside their initiating call, and a long write held by a slow reader while
// a read is outstanding beside it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "cert_factory/certificateFactory.hpp"
#include "tlsStream.hpp"

using namespace portald::http;

namespace
{
namespace asio = restinio::asio_ns;

struct ContextDeleter
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;

// A TLS stream on the server side of a loopback connection, and the blocking client of its other side, whose
// part runs on a thread of its own once its handshake is done and the server says go.
class Link
{
public:
    Link()
        : m_certificate(portald::testsupport::makeCertificate({.commonName = "server"}))
        , m_serverContext(SSL_CTX_new(TLS_server_method()))
        , m_clientContext(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_set_min_proto_version(m_serverContext.get(), TLS1_3_VERSION);
        SSL_CTX_set_mode(m_serverContext.get(), SSL_MODE_RELEASE_BUFFERS);
        SSL_CTX_use_certificate(m_serverContext.get(), m_certificate.get());
        SSL_CTX_use_PrivateKey(m_serverContext.get(), m_certificate.key.get());
        SSL_CTX_set_verify(m_clientContext.get(), SSL_VERIFY_NONE, nullptr);

        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        m_clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(acceptor.local_endpoint().port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Small buffers, so that a long write fills them at once.
        const int small = 16 * 1024;
        ::setsockopt(m_clientFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval limit {5, 0};
        ::setsockopt(m_clientFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_clientFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        EXPECT_EQ(::connect(m_clientFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        asio::ip::tcp::socket accepted(io);
        acceptor.accept(accepted);
        accepted.set_option(asio::socket_base::send_buffer_size(small));
        stream = std::make_unique<TlsStream>(std::move(accepted), m_serverContext.get(), std::vector<char>());
        m_client = SSL_new(m_clientContext.get());
        SSL_set_fd(m_client, m_clientFd);
    }

    ~Link()
    {
        m_go = true;
        if (m_peer.joinable())
        {
            m_peer.join();
        }
        SSL_free(m_client);
        closeClient();
    }

    void peer(std::function<void(SSL*, Link&)> part)
    {
        m_peer = std::thread(
            [this, part = std::move(part)]
            {
                const bool connected = SSL_connect(m_client) == 1;
                while (!m_go)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (connected)
                {
                    part(m_client, *this);
                }
                ERR_clear_error();
            });
    }
    void go() { m_go = true; }
    void waitForPeer() { m_peer.join(); }

    int clientFd() const { return m_clientFd; }
    void closeClient()
    {
        if (m_clientFd >= 0)
        {
            ::close(m_clientFd);
            m_clientFd = -1;
        }
    }

    // The server's handshake, run to its end.
    asio::error_code handshake()
    {
        std::optional<asio::error_code> result;
        stream->async_handshake([&](const asio::error_code& ec) { result = ec; });
        runUntil([&] { return result.has_value(); });
        return result.value_or(asio::error::timed_out);
    }

    // Runs the I/O until the condition holds, for five seconds at most.
    void runUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until)
        {
            io.run_for(std::chrono::milliseconds(10));
            io.restart();
        }
    }

    // Reads once; `inside` is set when the handler ran within the initiating call.
    std::pair<asio::error_code, std::string> readOnce(std::size_t size, bool* inside = nullptr)
    {
        std::string buffer(size, '\0');
        std::optional<std::pair<asio::error_code, std::size_t>> result;
        bool initiating = true;
        stream->async_read_some(asio::buffer(buffer),
                                [&](const asio::error_code& ec, std::size_t n)
                                {
                                    if (inside != nullptr && initiating)
                                    {
                                        *inside = true;
                                    }
                                    result.emplace(ec, n);
                                });
        initiating = false;
        runUntil([&] { return result.has_value(); });
        if (!result)
        {
            return {asio::error::timed_out, {}};
        }
        buffer.resize(result->second);
        return {result->first, buffer};
    }

    asio::error_code writeAll(const std::string& bytes)
    {
        std::optional<asio::error_code> result;
        asio::async_write(*stream, asio::buffer(bytes), [&](const asio::error_code& ec, std::size_t) { result = ec; });
        runUntil([&] { return result.has_value(); });
        return result.value_or(asio::error::timed_out);
    }

    asio::io_context io;
    std::unique_ptr<TlsStream> stream;

private:
    portald::testsupport::Certificate m_certificate;
    ContextPtr m_serverContext;
    ContextPtr m_clientContext;
    int m_clientFd {-1};
    SSL* m_client {nullptr};
    std::atomic<bool> m_go {false};
    std::thread m_peer;
};

// The client's record of `bytes`, made as it would send it, and not sent.
std::string recordOf(SSL* ssl, const std::string& bytes)
{
    BIO* socket = SSL_get_wbio(ssl);
    BIO_up_ref(socket);
    BIO* captured = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl, captured);
    SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    char* data = nullptr;
    const long size = BIO_get_mem_data(captured, &data);
    std::string record(data, static_cast<std::size_t>(size));
    SSL_set0_wbio(ssl, socket);
    return record;
}

std::string readExactly(SSL* ssl, std::size_t length)
{
    std::string got;
    char buffer[16384];
    while (got.size() < length)
    {
        std::size_t n = 0;
        if (SSL_read_ex(ssl, buffer, std::min(sizeof buffer, length - got.size()), &n) != 1)
        {
            break;
        }
        got.append(buffer, n);
    }
    return got;
}
} // namespace

// A close_notify or the peer's end, even within a record, is the end of file the connection code takes as a
// quiet close; a reset is an error of its own.
TEST(TlsStream, ThePeersEndsAreReportedAsTheConnectionCodeTakesThem)
{
    struct Case
    {
        const char* name;
        std::function<void(SSL*, Link&)> end;
        asio::error_code expected;
    };
    const Case cases[] {
        {"close_notify", [](SSL* ssl, Link&) { SSL_shutdown(ssl); }, asio::error::eof},
        {"end between records", [](SSL*, Link& link) { ::shutdown(link.clientFd(), SHUT_WR); }, asio::error::eof},
        {"end within a record",
         [](SSL* ssl, Link& link)
         {
             const std::string record = recordOf(ssl, "GET / HTTP/1.1\r\n\r\n");
             (void)!::send(link.clientFd(), record.data(), record.size() / 2, MSG_NOSIGNAL);
             ::shutdown(link.clientFd(), SHUT_WR);
         },
         asio::error::eof},
        {"reset",
         [](SSL*, Link& link)
         {
             const linger abort {1, 0};
             ::setsockopt(link.clientFd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             link.closeClient();
         },
         asio::error::connection_reset},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Link link;
        link.peer(c.end);
        ASSERT_FALSE(link.handshake());
        link.go();
        link.waitForPeer();
        const auto [ec, bytes] = link.readOnce(100);
        EXPECT_EQ(ec, c.expected) << ec.message();
        EXPECT_EQ(bytes, "");
    }
}

// Key updates asked for by either side pass under the reads and writes; bytes the session already holds
// complete a read at once, and its handler still runs only after the initiating call.
TEST(TlsStream, KeyUpdatesBothWaysAndHeldBytesArePostedNotCalledInline)
{
    Link link;
    std::string pong;
    std::string done;
    link.peer(
        [&](SSL* ssl, Link&)
        {
            SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
            SSL_write(ssl, "hello world", 11);
            pong = readExactly(ssl, 4);
            SSL_write(ssl, "again", 5);
            done = readExactly(ssl, 4);
        });
    ASSERT_FALSE(link.handshake());
    link.go();
    bool inside = false;
    EXPECT_EQ(link.readOnce(5, &inside).second, "hello");
    EXPECT_EQ(link.readOnce(100, &inside).second, " world");
    EXPECT_FALSE(inside);
    ASSERT_EQ(SSL_key_update(link.stream->native_handle(), SSL_KEY_UPDATE_REQUESTED), 1);
    EXPECT_FALSE(link.writeAll("pong"));
    EXPECT_EQ(link.readOnce(100, &inside).second, "again");
    EXPECT_FALSE(link.writeAll("done"));
    EXPECT_FALSE(inside);
    link.waitForPeer();
    EXPECT_EQ(pong, "pong");
    EXPECT_EQ(done, "done");
}

// A write far longer than the socket holds waits for the slow reader, in records, while a read beside it
// completes; every byte arrives in order.
TEST(TlsStream, ALongWriteWaitsForItsReaderWhileAReadBesideItCompletes)
{
    Link link;
    std::string body(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        body[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    }
    std::string received;
    link.peer(
        [&](SSL* ssl, Link&)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SSL_write(ssl, "ping", 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            received = readExactly(ssl, body.size());
        });
    ASSERT_FALSE(link.handshake());
    link.go();
    std::optional<asio::error_code> written;
    asio::async_write(*link.stream, asio::buffer(body), [&](const asio::error_code& ec, std::size_t) { written = ec; });
    std::string buffer(100, '\0');
    std::optional<std::size_t> read;
    link.stream->async_read_some(asio::buffer(buffer),
                                 [&](const asio::error_code& ec, std::size_t n)
                                 {
                                     EXPECT_FALSE(ec);
                                     read = n;
                                 });
    link.runUntil([&] { return read.has_value(); });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(buffer.substr(0, *read), "ping");
    EXPECT_FALSE(written.has_value());
    link.runUntil([&] { return written.has_value(); });
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(*written);
    link.waitForPeer();
    EXPECT_TRUE(received == body) << received.size() << " of " << body.size() << " bytes";
}
