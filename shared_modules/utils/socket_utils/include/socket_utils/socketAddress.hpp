// SocketAddress and UnixAddress, what Socket listens on and connects to.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

// What Socket::listen binds to and Socket::connect connects to.
struct SocketAddress
{
    static constexpr int UNIX = 0;

    int kind;
    const sockaddr* address;
    socklen_t length;
};

// A Unix-domain address; the path must fit sun_path with its terminator.
class UnixAddress
{
public:
    static constexpr size_t MAX_PATH = sizeof(sockaddr_un::sun_path) - 1;

    explicit UnixAddress(const std::string& path)
    {
        if (path.size() > MAX_PATH)
        {
            throw std::runtime_error("Error setting socket path (too long)");
        }
        m_address.sun_family = AF_UNIX;
        std::strncpy(m_address.sun_path, path.c_str(), sizeof(m_address.sun_path) - 1);
    }

    const sockaddr_un& unixAddress() const { return m_address; }

    SocketAddress address() const
    {
        return {SocketAddress::UNIX, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)};
    }

private:
    sockaddr_un m_address {};
};
