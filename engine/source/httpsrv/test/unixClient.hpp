// A raw HTTP client over a Unix socket for the server tests: connect, send and read a reply.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace httptest
{
struct Reply
{
    int status {0};
    std::map<std::string, std::string> headers;
    std::string body;
    std::string raw;

    std::string header(const std::string& name) const
    {
        for (const auto& [key, value] : headers)
        {
            if (::strcasecmp(key.c_str(), name.c_str()) == 0)
            {
                return value;
            }
        }
        return {};
    }
};

// A connected client socket whose reads give up after 2 s of silence.
inline int connectUnix(const std::filesystem::path& socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    timeval timeout {2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// Reads until the server closes (or 2 s of silence), closes the socket and parses the reply.
inline Reply readReply(int fd)
{
    Reply reply;
    char buffer[65536];
    for (;;)
    {
        const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
        {
            break;
        }
        reply.raw.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    const auto headEnd = reply.raw.find("\r\n\r\n");
    if (reply.raw.size() < 12 || headEnd == std::string::npos)
    {
        return reply;
    }
    reply.status = std::atoi(reply.raw.c_str() + 9);
    size_t line = reply.raw.find("\r\n") + 2;
    while (line < headEnd)
    {
        const auto end = reply.raw.find("\r\n", line);
        const auto colon = reply.raw.find(':', line);
        if (colon < end)
        {
            reply.headers[reply.raw.substr(line, colon - line)] = reply.raw.substr(colon + 2, end - colon - 2);
        }
        line = end + 2;
    }
    reply.body = reply.raw.substr(headEnd + 4);
    return reply;
}

// Sends bytes as they are and reads the reply.
inline Reply roundTrip(const std::filesystem::path& socket, std::string_view request)
{
    const int fd = connectUnix(socket);
    size_t sent = 0;
    while (sent < request.size())
    {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            break; // the server may answer and close before reading everything
        }
        sent += static_cast<size_t>(n);
    }
    return readReply(fd);
}

inline Reply post(const std::filesystem::path& socket, const std::string& path, const std::string& body)
{
    return roundTrip(socket,
                    "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size())
                        + "\r\n\r\n" + body);
}

inline Reply request(const std::filesystem::path& socket, const std::string& method, const std::string& path)
{
    return roundTrip(socket, method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
}
} // namespace httptest
