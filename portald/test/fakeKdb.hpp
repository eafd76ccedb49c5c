/*
 * A background thread serves one client at a time: it records what it receives under the mutex and
 * sends back the fixed answer, until the client closes or the one-second receive timeout ends the
 * conversation. The stop flag is read between clients, so the destructor joins the thread before
 * it closes and unlinks the socket. The socket path is relative, so the working directory must be
 * the test's home.
 */
#pragma once
// queue/sockets/kdb.sock of the test's home: every query is recorded and answered
// with the text the test gives.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

class FakeKdb
{
public:
    explicit FakeKdb(std::string answer)
        : m_answer(std::move(answer))
    {
        m_sock = TV_BindUnixDomain("queue/sockets/kdb.sock", SOCK_STREAM, 65536);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeKdb()
    {
        m_stop = true;
        m_thread.join();
        close(m_sock);
        unlink("queue/sockets/kdb.sock");
    }
    std::vector<std::string> queries()
    {
        std::lock_guard<std::mutex> locked(m_mutex);
        return m_queries;
    }

private:
    void serve()
    {
        while (!m_stop)
        {
            struct pollfd ready {m_sock, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
            {
                continue;
            }
            const int client = accept(m_sock, nullptr, nullptr);
            std::vector<char> buffer(65537, '\0');
            TV_SetRecvTimeout(client, 1, 0);
            int got = 0;
            while ((got = TV_RecvSecureTCP(client, buffer.data(), 65536)) > 0)
            {
                {
                    // Recorded before the answer goes out, so a client that has its answer finds
                    // its query in queries().
                    std::lock_guard<std::mutex> locked(m_mutex);
                    m_queries.emplace_back(buffer.data());
                }
                TV_SendSecureTCP(client, static_cast<uint32_t>(m_answer.size()), m_answer.data());
            }
            close(client);
        }
    }
    std::string m_answer;
    int m_sock = -1;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::vector<std::string> m_queries;
    std::thread m_thread;
};
