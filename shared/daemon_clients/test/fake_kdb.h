/*
 * Runs one background thread that polls a stop pipe, a listening Unix socket and the accepted
 * connections. Each request is a 4-byte length in host byte order followed by that many bytes; it
 * is recorded under a mutex, then handed to the script, whose answer goes back framed the same
 * way. A byte on the stop pipe wakes the thread both for a restart and for the end, and a flag set
 * beforehand tells the two apart. The connection list belongs to the thread, so the destructor
 * touches it only after the join.
 */
#pragma once
// A stand-in database daemon on a real queue/sockets/kdb.sock under the
// current directory: records every query and answers with a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <daemon_clients/keltodb_op.h>

class FakeKdb
{
public:
    // nullopt closes the connection without an answer.
    using Script = std::function<std::optional<std::string>(const std::string& query)>;

    // The socket listens before the thread starts, so a client can connect as soon as the
    // constructor returns. The pipe is checked with EXPECT because ASSERT returns from the
    // function and cannot be used in a constructor.
    explicit FakeKdb(Script script)
        : m_script(std::move(script))
    {
        std::filesystem::create_directories("queue/sockets");
        listen();
        EXPECT_EQ(pipe(m_stop), 0);
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeKdb()
    {
        // The value of the byte is not looked at: serve() ends because m_restart is false.
        const char byte = 0;
        EXPECT_EQ(write(m_stop[1], &byte, 1), 1);
        m_thread.join();
        closeAll();
        close(m_stop[0]);
        close(m_stop[1]);
        unlink(KDB_LOCAL_SOCK);
    }

    // Queries as received, without their NUL.
    std::vector<std::string> queries()
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }

    // Raw frames as received, header included.
    std::vector<std::string> frames()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

    // The daemon goes away and comes back: connections are gone, the socket is new.
    // Returns once the new socket listens.
    void restart()
    {
        {
            // The flag is set before the byte is written. The other way round, the thread could
            // wake, find it false and end for good.
            std::lock_guard lock(m_mutex);
            m_restart = true;
        }
        const char byte = 1;
        EXPECT_EQ(write(m_stop[1], &byte, 1), 1);
        for (;;)
        {
            {
                std::lock_guard lock(m_mutex);
                if (!m_restart)
                {
                    return;
                }
            }
            // The lock is released before sleeping, since serve() needs it to carry out the
            // restart.
            usleep(1000);
        }
    }

private:
    void listen()
    {
        // A socket file left by an earlier listener would make bind fail with EADDRINUSE.
        unlink(KDB_LOCAL_SOCK);
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, KDB_LOCAL_SOCK);
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(m_listener, 8), 0);
    }

    void closeAll()
    {
        for (int fd : m_connections)
        {
            close(fd);
        }
        m_connections.clear();
        if (m_listener >= 0)
        {
            close(m_listener);
            m_listener = -1;
        }
    }

    // A stream may deliver a frame in pieces, so this reads until count bytes are there. A count
    // of 0 succeeds without reading, which lets an empty frame through.
    static bool readAll(int fd, void* out, size_t count)
    {
        auto* p = static_cast<char*>(out);
        while (count > 0)
        {
            const ssize_t n = recv(fd, p, count, 0);
            if (n <= 0)
            {
                return false;
            }
            p += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    static void writeAll(int fd, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size())
        {
            // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
            // would end the test.
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

    // False when the connection is to be dropped.
    bool handle(int fd)
    {
        uint32_t length = 0;
        if (!readAll(fd, &length, sizeof length))
        {
            return false;
        }
        std::string body(length, '\0');
        if (!readAll(fd, body.data(), length))
        {
            return false;
        }
        // One trailing NUL is removed from the query only; the recorded frame keeps it. "global
        // commit" with its NUL has length 14 and is recorded as 13 characters.
        std::string query = body;
        if (!query.empty() && query.back() == '\0')
        {
            query.pop_back();
        }
        {
            // Recording comes before the script, so a query that gets no answer is still listed.
            // The lock ends here, so a script may call queries() itself.
            std::lock_guard lock(m_mutex);
            m_frames.push_back(std::string(reinterpret_cast<char*>(&length), sizeof length) + body);
            m_queries.push_back(query);
        }
        const auto answer = m_script(query);
        if (!answer)
        {
            return false;
        }
        // An empty answer still sends a header with length 0, unlike nullopt, which sends nothing
        // and drops the connection.
        const auto size = static_cast<uint32_t>(answer->size());
        writeAll(fd, std::string(reinterpret_cast<const char*>(&size), sizeof size) + *answer);
        return true;
    }

    void serve()
    {
        for (;;)
        {
            // The list is rebuilt each round because connections come and go. Entries 0 and 1 are
            // fixed and connections start at 2.
            std::vector<pollfd> fds {{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (int fd : m_connections)
            {
                fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0)
            {
                continue;
            }
            if (fds[0].revents & POLLIN)
            {
                char byte = 0;
                EXPECT_EQ(read(m_stop[0], &byte, 1), 1);
                // The lock is held until the new socket listens and the flag is cleared, so
                // restart() cannot return earlier.
                std::lock_guard lock(m_mutex);
                if (!m_restart)
                {
                    return;
                }
                closeAll();
                listen();
                m_restart = false;
                // The descriptors in fds are closed by now, so the rest of this round must be
                // skipped.
                continue;
            }
            if (fds[1].revents & POLLIN)
            {
                const int fd = accept(m_listener, nullptr, nullptr);
                if (fd >= 0)
                {
                    m_connections.push_back(fd);
                }
            }
            // Walking the snapshot instead of m_connections keeps the erase below from disturbing
            // the loop. A connection accepted in this round is polled in the next.
            for (size_t i = 2; i < fds.size(); ++i)
            {
                if (fds[i].revents & (POLLIN | POLLHUP) && !handle(fds[i].fd))
                {
                    close(fds[i].fd);
                    m_connections.erase(std::find(m_connections.begin(), m_connections.end(), fds[i].fd));
                }
            }
        }
    }

    Script m_script;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_connections;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_queries;
    std::vector<std::string> m_frames;
    bool m_restart = false;
};
