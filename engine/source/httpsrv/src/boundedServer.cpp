// Reads each connection through a guarded stream, answers head and deadline refusals,
// and tracks open connections so a stop can shut them down.
#include "boundedServer.hpp"

#include <string>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httpsrv
{
namespace
{
thread_local GuardedStream* t_current = nullptr;
thread_local BoundedServer* t_server = nullptr;
thread_local int t_fd = -1;

// Makes a connection the calling worker's current one for as long as it lives.
struct CurrentStream
{
    CurrentStream(GuardedStream& stream, BoundedServer& server, int fd)
    {
        t_current = &stream;
        t_server = &server;
        t_fd = fd;
    }
    ~CurrentStream()
    {
        t_current = nullptr;
        t_server = nullptr;
        t_fd = -1;
    }
    CurrentStream(const CurrentStream&) = delete;
    CurrentStream& operator=(const CurrentStream&) = delete;
};

// A refusal before the request line was whole: the library answers nothing then.
void answerRefusal(GuardedStream& stream, Refusal refusal)
{
    const bool head = refusal == Refusal::HeadTooLarge;
    const std::string reason = head ? "Request Header Fields Too Large" : "Request Timeout";
    const auto reply = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                                   "Content-Length: {}\r\n\r\n{}",
                                   head ? 431 : 408,
                                   reason,
                                   reason.size(),
                                   reason);
    size_t sent = 0;
    while (sent < reply.size())
    {
        const auto n = stream.write(reply.data() + sent, reply.size() - sent);
        if (n <= 0)
        {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}
} // namespace

BoundedServer::BoundedServer(const RequestLimits& limits)
    : m_limits(limits)
{
}

Refusal BoundedServer::currentRefusal()
{
    return t_current == nullptr ? Refusal::None : t_current->refusal();
}

GuardedStream* BoundedServer::currentStream()
{
    return t_current;
}

bool BoundedServer::track(int fd)
{
    std::lock_guard lock(m_mutex);
    if (m_closing)
    {
        return false;
    }
    m_open.emplace(fd, false);
    return true;
}

void BoundedServer::untrack(int fd)
{
    {
        std::lock_guard lock(m_mutex);
        m_open.erase(fd);
    }
    m_untracked.notify_all();
}

bool BoundedServer::beginAnswer()
{
    return t_server == nullptr || t_server->markAnswering(t_fd);
}

bool BoundedServer::markAnswering(int fd)
{
    std::lock_guard lock(m_mutex);
    // Once closing, this connection has been shut down (or is about to be): its answer
    // cannot reach the sender, so its request must not be taken.
    if (m_closing)
    {
        return false;
    }
    m_open[fd] = true;
    return true;
}

void BoundedServer::admitConnections()
{
    std::lock_guard lock(m_mutex);
    m_closing = false;
}

bool BoundedServer::widenBacklog(int backlog)
{
    // listen() on a listening socket only sets its backlog anew.
    return ::listen(svr_sock_, backlog) == 0;
}

void BoundedServer::closeConnections(std::chrono::milliseconds answerWait)
{
    std::unique_lock lock(m_mutex);
    m_closing = true;
    // Under the mutex: a descriptor is untracked before it is closed, so none is reused here.
    for (const auto& [fd, answering] : m_open)
    {
        if (!answering)
        {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    m_untracked.wait_for(lock,
                         answerWait,
                         [this]
                         {
                             for (const auto& [fd, answering] : m_open)
                             {
                                 if (answering)
                                 {
                                     return false;
                                 }
                             }
                             return true;
                         });
    for (const auto& [fd, answering] : m_open)
    {
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    bool served = false;
    if (track(sock))
    {
        GuardedStream stream(sock, m_limits, GuardedStream::Clock::now());
        const CurrentStream current(stream, *this, sock);
        bool closed = false;
        served = process_request(stream, true, closed, nullptr);
        if (stream.refusal() != Refusal::None && !stream.wroteAnything())
        {
            answerRefusal(stream, stream.refusal());
        }
        untrack(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}
} // namespace httpsrv
