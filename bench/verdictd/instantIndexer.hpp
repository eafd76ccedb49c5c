// The instant indexer the engine benchmarks run: every bulk answered at once and counted.
#pragma once
// The indexer the engine benchmarks run: takes every bulk and answers it at
// once, counting its documents as the body streams in. Raw socket calls, a
// thread per kept connection and reads of a megabyte: at every worker's rate
// the engine sends hundreds of megabytes a second over its one bulk connection,
// and an HTTP library that reads 4 KiB at a time into a copy of the body
// would be what sets the pace.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lineCount.hpp"

namespace verdictd::bench
{
class InstantIndexer
{
public:
    InstantIndexer()
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 64) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            std::abort();
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept(); });
    }
    ~InstantIndexer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (const int fd : m_connections)
            {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        for (auto& thread : m_threads)
        {
            thread.join();
        }
        ::close(m_listener);
    }
    InstantIndexer(const InstantIndexer&) = delete;
    InstantIndexer& operator=(const InstantIndexer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    uint64_t documents() const { return m_documents.load(); }

private:
    void accept()
    {
        for (pollfd listener {m_listener, POLLIN, 0}; !m_stopping;)
        {
            // A shutdown listener does not always wake accept(): poll with a timeout.
            if (::poll(&listener, 1, 100) <= 0)
            {
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                continue;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard lock(m_mutex);
            m_connections.push_back(fd);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Requests on one connection until the peer closes it.
    void serve(int fd)
    {
        std::vector<char> buffer(1 << 20);
        std::string head;
        for (bool open = true; open;)
        {
            // The head, and whatever of the body came with it.
            std::size_t end = std::string::npos;
            while ((end = head.find("\r\n\r\n")) == std::string::npos)
            {
                const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                {
                    open = false;
                    break;
                }
                head.append(buffer.data(), static_cast<std::size_t>(n));
            }
            if (!open)
            {
                break;
            }
            const std::string_view request(head.data(), end);
            const bool bulk = request.rfind("POST /_bulk", 0) == 0;
            std::size_t left = contentLength(request);
            const std::string_view early(head.data() + end + 4, std::min(left, head.size() - end - 4));
            uint64_t lines = countLines(early.data(), early.size());
            char last = early.empty() ? '\n' : early.back();
            left -= early.size();
            head.erase(0, end + 4 + early.size());
            while (left > 0 && open)
            {
                const auto n = ::recv(fd, buffer.data(), std::min(left, buffer.size()), 0);
                open = n > 0;
                if (open)
                {
                    lines += countLines(buffer.data(), static_cast<std::size_t>(n));
                    last = buffer[static_cast<std::size_t>(n) - 1];
                    left -= static_cast<std::size_t>(n);
                }
            }
            if (!open)
            {
                break;
            }
            // An action line and a document line per document.
            if (bulk)
            {
                m_documents += (lines + (last == '\n' ? 0 : 1)) / 2;
            }
            const auto reply = answer(bulk ? R"({"took":0,"errors":false,"items":[]})"
                                      : request.rfind("GET / ", 0) == 0 ? R"({"version":{"number":"2.19.0"}})"
                                                                          : "");
            open = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
        }
        std::lock_guard lock(m_mutex);
        m_connections.erase(std::find(m_connections.begin(), m_connections.end(), fd));
        ::close(fd);
    }

    static std::string answer(std::string_view body)
    {
        return std::string(body.empty() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK")
               + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
               + std::string(body);
    }

    static std::size_t contentLength(std::string_view head)
    {
        std::string lowered(head);
        std::transform(
            lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto at = lowered.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoull(lowered.c_str() + at + 17, nullptr, 10);
    }

    int m_listener;
    int m_port {0};
    std::atomic<bool> m_stopping {false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
    std::atomic<uint64_t> m_documents {0};
};
} // namespace verdictd::bench
