// A Unix-socket server with one canned reply, for the HTTP client's test.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Test helper: answers every request on a Unix socket with one canned reply and keeps what it read.
class CannedServer
{
public:
    CannedServer(std::string path, std::string reply)
        : m_path(std::move(path))
        , m_reply(std::move(reply))
    {
        // Listens before the thread starts, so a client may connect as soon as the constructor
        // returns; the connection waits in the backlog until it is accepted.
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        // bind fails when the path already exists, so a socket file left behind is removed first.
        unlink(m_path.c_str());
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 4) != 0)
        {
            ADD_FAILURE() << "cannot listen on " << m_path;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        // The thread looks at the flag between polls. It is joined before the listener is closed
        // because it still polls that descriptor.
        m_stop = true;
        m_thread.join();
        close(m_listener);
        unlink(m_path.c_str());
    }
    // Returns a copy under the lock, as the server thread may be adding a request.
    std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop)
        {
            pollfd pfd {m_listener, POLLIN, 0};
            // The short timeout lets the loop notice m_stop when no client comes.
            if (poll(&pfd, 1, 20) <= 0)
            {
                continue;
            }
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                handle(fd);
                close(fd);
            }
        }
    }
    // Reads until the headers and the announced body are there, the peer closes, or two seconds
    // pass. Whatever was read is recorded and answered, even when incomplete.
    void handle(int fd)
    {
        std::string request;
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const size_t headerEnd = request.find("\r\n\r\n");
            if (headerEnd != std::string::npos)
            {
                const size_t lengthAt = request.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". Without that header the body counts as
                // empty.
                const size_t length = lengthAt == std::string::npos ? 0 : std::stoul(request.substr(lengthAt + 16));
                // The 4 is the blank line's "\r\n\r\n". With the header end at 60 and a body of 5,
                // the request is complete at 69 bytes.
                if (request.size() >= headerEnd + 4 + length)
                {
                    break;
                }
            }
            pollfd pfd {fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
            {
                continue;
            }
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
            {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        {
            // Recorded before the reply is written, so a client that has its reply will find its
            // request in requests().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        (void)!write(fd, m_reply.data(), m_reply.size());
    }

    std::string m_path;
    std::string m_reply;
    int m_listener = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Builds a reply whose length header matches the body: reply(200, "ok") announces 2 bytes.
inline std::string reply(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}
