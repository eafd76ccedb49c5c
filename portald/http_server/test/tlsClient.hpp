// The TLS client, port holders and ClientHello builders of tlsClient.cpp, for the
// http_server tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace portald::http::test
{

// A TCP port on loopback that no other process can take until this one ends: a socket stays bound to it with
// SO_REUSEADDR and SO_REUSEPORT, never listening, so a server of this process (or a child) binds it with either.
uint16_t freePort();
// The same on every address of both families, for a dual-stack listener on [::]: a port
// free on 127.0.0.1 alone may be taken on another address.
uint16_t freeDualStackPort();

// A blocking TCP connection with a receive time limit.
class TcpConnection
{
public:
    TcpConnection(const std::string& address, uint16_t port, const std::string& sourceAddress = {});
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    int fd() const { return m_fd; }
    bool connected() const { return m_connected; }
    void setReceiveTimeoutMs(int ms);
    // Whatever arrives within the time limit; "" on EOF or time-out.
    std::string readSome();
    // True when the peer closed (EOF or reset) within the time limit.
    bool closedByPeer();

private:
    int m_fd {-1};
    bool m_connected {false};
};

// The bytes of a ClientHello as OpenSSL's client sends it.
std::string clientHelloBytes();
// An opening whose ClientHello message is declared at `declared` bytes (its body filler), in handshake records
// of `recordSize` bytes of it each.
std::string openingInRecords(std::size_t declared, std::size_t recordSize);

struct ClientIdentity
{
    std::string certificatePem;
    std::string keyPem;
};

struct ParsedResponse
{
    std::string head;
    int status {0};
    std::string body;
    // Sizes of the chunks of a chunked body, terminator excluded.
    std::vector<std::size_t> chunks;
    bool terminated {false};
};

// Over the connection, a TLS client whose ClientHello goes out in the pieces `shape` cuts it into (a pause of
// `pause` after each), whose later flights each leave `delay` after what they answer arrived, and which then sends
// `request`: the answer's status line, "closed by the server", or "no answer" within `within`. `prepare`
// sets the client up before its ClientHello is made.
std::string askWithBytesHeld(TcpConnection& tcp,
                             const std::function<std::vector<std::string>(const std::string&)>& shape,
                             std::chrono::milliseconds pause,
                             std::chrono::milliseconds delay,
                             const std::string& request,
                             std::chrono::seconds within,
                             const std::function<void(SSL*)>& prepare = {});

// TLS over a TcpConnection with OpenSSL, blocking.
class TlsClient
{
public:
    TlsClient(const std::string& address,
              uint16_t port,
              std::optional<ClientIdentity> identity = std::nullopt,
              int maxVersion = 0,
              const std::string& sourceAddress = {},
              bool awaitClientCertificateVerdict = true);
    ~TlsClient();

    bool handshakeOk() const { return m_ok; }
    void write(const std::string& bytes);
    // One response; chunked bodies as far as they arrive before EOF or time-out.
    ParsedResponse readResponse();
    std::string request(const std::string& method,
                        const std::string& target,
                        const std::string& body = {},
                        const std::string& extraHeaders = {});
    TcpConnection& tcp() { return m_tcp; }

private:
    bool fill();

    TcpConnection m_tcp;
    SSL_CTX* m_context {nullptr};
    SSL* m_ssl {nullptr};
    bool m_ok {false};
    std::string m_buffer;
};

} // namespace portald::http::test
