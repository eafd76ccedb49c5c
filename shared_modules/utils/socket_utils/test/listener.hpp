// A blocking listener and peer for the socket tests to talk to Socket and SocketClient.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test
{
// One accepted connection, read and written with blocking waits of at most a few seconds.
class Peer
{
public:
    // Takes ownership of the descriptor and closes it in the destructor; -1 stands for holding
    // none.
    explicit Peer(int fd)
        : m_fd(fd)
    {
    }
    // Declaring the move constructor also removes copying, so two peers can't close the same
    // descriptor.
    Peer(Peer&& other) noexcept
        : m_fd(other.m_fd)
    {
        // Without this, the moved-from object's destructor would close the connection under the
        // new owner.
        other.m_fd = -1;
    }
    ~Peer() { close(); }

    void close()
    {
        if (m_fd != -1)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // A stream may hand over fewer bytes than asked for, so this loops until size bytes are in.
    // The 5 seconds apply to each wait, not to the whole read. A size of 0 returns an empty string
    // without touching the socket.
    std::string readExactly(size_t size)
    {
        std::string bytes(size, '\0');
        size_t done = 0;
        while (done < size)
        {
            if (!waitFor(POLLIN, 5000))
            {
                throw std::runtime_error("peer read timed out");
            }
            const auto got = ::recv(m_fd, bytes.data() + done, size - done, 0);
            // 0 means the other side closed and a negative value means an error; both end the
            // read.
            if (got <= 0)
            {
                throw std::runtime_error("peer closed");
            }
            done += static_cast<size_t>(got);
        }
        return bytes;
    }

    // The header is a 4-byte length in host byte order that excludes itself: "early" travels as 5
    // followed by five bytes.
    std::string readFrame()
    {
        const auto header = readExactly(4);
        uint32_t size = 0;
        std::memcpy(&size, header.data(), 4);
        return readExactly(size);
    }

    // What has arrived within a short wait.
    std::string readAvailable()
    {
        std::string bytes;
        char buffer[4096];
        // Each chunk restarts the 100 ms wait, so reading ends after a quiet spell, a close or an
        // error, not after a fixed total time.
        while (waitFor(POLLIN, 100))
        {
            const auto got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got <= 0)
            {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

    void writeRaw(const std::string& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process. A partial write throws as well.
        if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        {
            throw std::runtime_error("peer write failed");
        }
    }

    void writeFrame(const std::string& payload)
    {
        std::string bytes(4, '\0');
        const auto size = static_cast<uint32_t>(payload.size());
        std::memcpy(bytes.data(), &size, 4);
        writeRaw(bytes + payload);
    }

private:
    bool waitFor(short events, int ms)
    {
        pollfd entry {m_fd, events, 0};
        // A timeout (0) and a poll error (-1) both give false. A hang-up counts as ready, so the
        // recv that follows is what notices the close.
        return ::poll(&entry, 1, ms) > 0;
    }

    int m_fd;
};

// A listening Unix socket in a directory of its own.
class Listener
{
public:
    Listener()
    {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/socket-utils-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        m_dir = pattern;
        m_path = m_dir + "/s.sock";
        listen();
    }
    ~Listener()
    {
        stop();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ignored);
    }

    const std::string& path() const { return m_path; }

    // The path stays the same after stop(), so calling this again listens where clients already
    // expect the socket.
    void listen()
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and its last byte is left alone, so the path stays terminated.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(m_path.c_str());
        // The backlog lets a client finish connecting before accept() is called, so one thread can
        // do both in turn.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 16) != 0)
        {
            throw std::runtime_error("listen failed");
        }
    }

    void stop()
    {
        if (m_fd != -1)
        {
            ::close(m_fd);
            m_fd = -1;
            ::unlink(m_path.c_str());
        }
    }

    Peer accept(int ms = 5000)
    {
        pollfd entry {m_fd, POLLIN, 0};
        if (::poll(&entry, 1, ms) <= 0)
        {
            throw std::runtime_error("nothing to accept");
        }
        return Peer(::accept(m_fd, nullptr, nullptr));
    }

private:
    std::string m_dir;
    std::string m_path;
    int m_fd = -1;
};
} // namespace test
