/*
 * Wraps a Unix socket path in a sockaddr_un and lends it out as the generic pointer and length
 * that bind expects.
 */
#ifndef VAULT_SERVER_SOCKET_ADDRESS_HPP
#define VAULT_SERVER_SOCKET_ADDRESS_HPP

#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

// What Socket::listen binds to.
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
    explicit UnixAddress(const std::string& path)
    {
        m_address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array; the zeroed member supplies the terminator.
        std::strncpy(m_address.sun_path, path.c_str(), sizeof(m_address.sun_path) - 1);
    }

    const sockaddr_un& unixAddress() const { return m_address; }

    // The result points into this object, which must outlive it.
    SocketAddress address() const
    {
        return {SocketAddress::UNIX, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)};
    }

private:
    sockaddr_un m_address {};
};

#endif
