// TlsClient, the client side of the enrollment daemon's legacy TLS port.
#pragma once
// The client side of enrolld's legacy enrollment port: a TLS connection on
// loopback and one request line answered over it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace systemtest
{
struct TlsClient
{
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int sock = -1;
    ~TlsClient()
    {
        if (ssl)
        {
            SSL_free(ssl);
        }
        if (sock >= 0)
        {
            close(sock);
        }
        SSL_CTX_free(context);
    }
};

// A TLS connection to the port on loopback, with the client certificate
// CERTIFICATE.pem and CERTIFICATE.key when given, from a loopback address of
// its own when given; false when the handshake fails.
inline bool connectTls(TlsClient& client, int port, int maxVersion = TLS1_3_VERSION,
                       const std::string& certificate = "", const char* source = nullptr)
{
    client.context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(client.context, maxVersion);
    if (!certificate.empty())
    {
        SSL_CTX_use_certificate_file(client.context, (certificate + ".pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(client.context, (certificate + ".key").c_str(), SSL_FILETYPE_PEM);
    }
    client.sock = socket(AF_INET, SOCK_STREAM, 0);
    if (source)
    {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        bind(client.sock, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout {10, 0};
    setsockopt(client.sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    for (int i = 0; i < 100; ++i)
    {
        if (connect(client.sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    client.ssl = SSL_new(client.context);
    SSL_set_fd(client.ssl, client.sock);
    const bool ok = SSL_connect(client.ssl) == 1;
    ERR_clear_error();
    return ok;
}

// One request line and the whole reply on a connection whose handshake is done.
inline std::string requestOverTls(TlsClient& client, const std::string& line)
{
    if (SSL_write(client.ssl, line.data(), static_cast<int>(line.size())) <= 0)
    {
        return "<write failed>";
    }
    std::string reply;
    char buffer[4096];
    int got;
    while ((got = SSL_read(client.ssl, buffer, sizeof(buffer))) > 0)
    {
        reply.append(buffer, static_cast<size_t>(got));
    }
    return reply;
}

// One request line and the whole reply over TLS 1.3.
inline std::string enrollOverTls(int port, const std::string& line, const std::string& certificate = "")
{
    TlsClient client;
    if (!connectTls(client, port, TLS1_3_VERSION, certificate))
    {
        return "<handshake failed>";
    }
    return requestOverTls(client, line);
}
} // namespace systemtest
