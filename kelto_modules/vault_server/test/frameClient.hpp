// FrameClient, the vault server tests' blocking client of a size-prefixed Unix socket.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A blocking client of a size-prefixed Unix socket.
class FrameClient
{
public:
    explicit FrameClient(const std::string& path)
        : FrameClient(::socket(AF_UNIX, SOCK_STREAM, 0), path)
    {
    }

    // Connects a socket made earlier (so that making it cannot fail later).
    FrameClient(int fd, const std::string& path)
        : m_fd(connectRaw(fd, path))
    {
    }

    // A connected descriptor, for clients that manage it themselves.
    static int connectRaw(const std::string& path) { return connectRaw(::socket(AF_UNIX, SOCK_STREAM, 0), path); }

    static int connectRaw(int fd, const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(fd);
            throw std::runtime_error("connect failed: " + path);
        }
        return fd;
    }
    ~FrameClient() { ::close(m_fd); }

    void sendRaw(const std::string& bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                throw std::runtime_error("send failed");
            }
            sent += static_cast<size_t>(n);
        }
    }

    void sendFrame(const std::string& payload) const
    {
        const auto size = static_cast<uint32_t>(payload.size());
        sendRaw(std::string(reinterpret_cast<const char*>(&size), sizeof(size)) + payload);
    }

    // The next frame, or nothing when the server closed the connection or stayed silent for
    // 30 s: a loaded machine may take seconds over a first write to a new store, and an
    // answer that came after the wait would be taken for the next request's.
    std::optional<std::string> readFrame() const
    {
        std::string header;
        if (!readExactly(sizeof(uint32_t), header))
        {
            return std::nullopt;
        }
        uint32_t size = 0;
        std::memcpy(&size, header.data(), sizeof(size));
        std::string payload;
        if (!readExactly(size, payload))
        {
            return std::nullopt;
        }
        return payload;
    }

    std::optional<std::string> request(const std::string& payload) const
    {
        sendFrame(payload);
        return readFrame();
    }

private:
    bool readExactly(size_t size, std::string& out) const
    {
        out.resize(size);
        size_t done = 0;
        while (done < size)
        {
            pollfd waitFor {m_fd, POLLIN, 0};
            if (::poll(&waitFor, 1, 30000) != 1)
            {
                return false;
            }
            const auto n = ::recv(m_fd, out.data() + done, size - done, 0);
            if (n <= 0)
            {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd;
};
