// The enrollment daemon's socket as the enrollment tests script it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace enrollmenttest
{

// A stand-in for the enrollment daemon's socket: one frame in, the script's
// answer out (nothing for an empty one), then it closes or holds the line.
class FakeEnrolld
{
public:
    struct Reply
    {
        std::string frame;
        // Decides whether anything is written at all. When true, an empty frame still goes out as
        // a header of four zero bytes.
        bool send {true};
        // Leaves the client waiting on an open connection instead of seeing it end.
        bool holdOpen {false};
    };
    using Script = std::function<Reply(const std::string& request)>;

    FakeEnrolld(std::string path, Script script)
        : m_path(std::move(path))
        , m_script(std::move(script))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, and the struct starts zeroed, so the
        // path stays terminated; a longer path would be cut.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listener, 16), 0);
        // Started last, once the socket is listening, so a client can connect as soon as the
        // constructor returns.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag is set, shutdown wakes a blocked accept, and the join ends all
    // use of the sockets before they are closed. After the join m_held can be read without a lock.
    ~FakeEnrolld()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        for (const int fd : m_held)
        {
            ::close(fd);
        }
    }

    // Returns a copy, so a test can inspect it while the thread goes on recording.
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    // Loops because a stream socket may deliver a frame in pieces. False means the peer closed or
    // the read failed before size bytes had come.
    static bool readAll(int fd, char* data, std::size_t size)
    {
        while (size > 0)
        {
            const auto got = ::read(fd, data, size);
            if (got <= 0)
            {
                return false;
            }
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // Handles one connection at a time and one frame on each, so requests are recorded in the
    // order they were accepted.
    void serve()
    {
        while (!m_stop)
        {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
            {
                return;
            }
            unsigned char header[4];
            std::string body;
            if (readAll(fd, reinterpret_cast<char*>(header), 4))
            {
                // The length comes lowest byte first: 2C 01 00 00 is 44 + 256 = 300 bytes.
                const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24;
                body.resize(length);
                readAll(fd, body.data(), length);
            }
            {
                // Recorded before the reply is written, so a client that has its answer can count
                // on finding its request here. The block ends the lock before the script runs.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(body);
            }
            const Reply reply = m_script(body);
            if (reply.send)
            {
                // The same four byte header as on the way in, lowest byte first.
                const auto size = static_cast<std::uint32_t>(reply.frame.size());
                const unsigned char out[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                              static_cast<unsigned char>(size >> 16),
                                              static_cast<unsigned char>(size >> 24)};
                (void)!::write(fd, out, 4);
                (void)!::write(fd, reply.frame.data(), reply.frame.size());
            }
            if (reply.holdOpen)
            {
                // Kept so that the destructor can close it; until then the client sees neither
                // data nor an end.
                m_held.push_back(fd);
            }
            else
            {
                ::close(fd);
            }
        }
    }

    const std::string m_path;
    // Called on the serving thread, so whatever it captures must outlive this object.
    const Script m_script;
    int m_listener {-1};
    std::atomic<bool> m_stop {false};
    // Guards m_requests, the one container both threads use while serving; mutable so that the
    // const requests can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<int> m_held;
    std::thread m_thread;
};

} // namespace enrollmenttest
