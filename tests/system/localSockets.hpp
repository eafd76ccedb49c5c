// The process tests' small clients of the daemons' local sockets and free ports.
#pragma once
// Small clients of the daemons' local endpoints, shared by the process tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <tv_net/tv_net.h>

namespace systemtest
{
// A loopback TCP port free at the time of the call.
inline int freePort()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

// One size-header request on a daemon's Unix socket and its answer within the time;
// "<no connection>", "<no answer>" or "<closed>" otherwise.
inline std::string askFramed(const std::filesystem::path& socket, const std::string& request,
                             std::chrono::seconds answerWithin = std::chrono::seconds(10))
{
    const int sock = TV_ConnectUnixDomain(socket.c_str(), SOCK_STREAM, 65536);
    if (sock < 0)
    {
        return "<no connection>";
    }
    TV_SetRecvTimeout(sock, answerWithin.count(), 0);
    std::string answer = "<closed>";
    if (TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data()) == 0)
    {
        // Per call: clients on several threads ask at once.
        std::string buffer(65537, '\0');
        const int length = TV_RecvSecureTCP(sock, buffer.data(), 65536);
        if (length > 0)
        {
            answer.assign(buffer.data(), static_cast<size_t>(length));
        }
        else if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            answer = "<no answer>";
        }
    }
    ::close(sock);
    return answer;
}
} // namespace systemtest
