// The inventory sync tests' raw HTTP/1.1 exchange over a Unix socket.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace synctest
{

/// A fresh connection to the socket, -1 when none is taken.
inline int connectTo(const std::string& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), std::min(socketPath.size(), sizeof address.sun_path - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

/// Whether a server listens on the socket.
inline bool accepts(const std::string& socketPath)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
    {
        return false;
    }
    ::close(fd);
    return true;
}

/// One HTTP/1.1 exchange over a fresh Unix-socket connection: the raw reply, empty when none.
inline std::string exchange(const std::string& socketPath, const std::string& request)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
    {
        return {};
    }
    timeval timeout {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t sent = 0;
    while (sent < request.size())
    {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    while (true)
    {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            break;
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

inline std::string postText(const std::string& target, const std::string& body, const std::string& agentId = {})
{
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!agentId.empty())
    {
        request += "X-Kelto-Agent-Id: " + agentId + "\r\n";
    }
    return request + "\r\n" + body;
}

/// The status code of a raw reply, 0 when there is none.
inline int statusOf(const std::string& reply);

/// Agents "001" to "00<count>" post their session to "/stateful" at once, each from its own
/// thread; the answers' statuses in agent order.
inline std::vector<int> postFromAgents(const std::string& socketPath,
                                       int count,
                                       const std::function<std::string(const std::string& agent)>& bodyFor)
{
    std::vector<std::thread> agents;
    std::vector<int> statuses(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i)
    {
        agents.emplace_back(
            [&, i]
            {
                const std::string agent = "00" + std::to_string(i + 1);
                statuses[static_cast<size_t>(i)] =
                    synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/stateful", bodyFor(agent), agent)));
            });
    }
    for (auto& agent : agents)
    {
        agent.join();
    }
    return statuses;
}

/// The status code of a raw reply, 0 when there is none.
inline int statusOf(const std::string& reply)
{
    return reply.size() > 12 && reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

/// The body of a raw reply.
inline std::string bodyOf(const std::string& reply)
{
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

} // namespace synctest
