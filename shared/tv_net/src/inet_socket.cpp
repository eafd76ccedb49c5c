// TCP and UDP sockets: binding, connecting, sized sends, buffer sizes, IPv6 link-local.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net_alloc.h"
#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

#include "io_internal.h"

namespace
{
// Opens TCP and UDP sockets for listening or for a fixed peer, and moves data over them. The bind
// and connect variants lead to TV_BindPort and TV_Connect, which return an open descriptor that
// the caller must close, or close it themselves on failure. TCP sends go through tv_send_all and
// so continue after short sends, while a UDP send is one whole datagram or an error. The receivers
// make a single recv call, repeated only when a signal interrupts it, so a TCP read may return
// just part of what the peer sent.
constexpr int kBacklog = 128;
constexpr int kAgentBufferSize = 66048;
// Compared as text, so only an address written in this full upper-case form gets the interface
// index; "fe80::1" does not match.
constexpr const char* kLinkLocalPrefix = "FE80:0000:0000:0000:";
} // namespace

int TV_BindPort(uint16_t port, int protocol, const char* ip, int ipv6)
{
    const int family = ipv6 == 1 ? AF_INET6 : AF_INET;
    const bool udp = protocol == TV_IPPROTO_UDP;
    int sock = socket(family, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (sock < 0)
    {
        return TV_SOCKERR;
    }
    if (!udp)
    {
        // Lets a restarted daemon bind its port again while connections of the previous run are
        // still in TIME_WAIT.
        int on = 1;
        if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        {
            return tv_close_keep_errno(sock, TV_SOCKERR);
        }
    }

    struct sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    socklen_t length;
    void* address;
    if (family == AF_INET6)
    {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_any;
        address = &in6->sin6_addr;
        length = sizeof(*in6);
    }
    else
    {
        auto* in4 = reinterpret_cast<struct sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        address = &in4->sin_addr;
        length = sizeof(*in4);
    }
    // A listen address that does not parse must not widen to all interfaces.
    if (ip && *ip && inet_pton(family, ip, address) != 1)
    {
        close(sock);
        errno = EINVAL;
        return TV_SOCKERR;
    }
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&storage), length) < 0)
    {
        return tv_close_keep_errno(sock, TV_SOCKERR);
    }
    // Only TCP sockets listen; a bound UDP socket can receive at once.
    if (protocol == TV_IPPROTO_TCP && listen(sock, kBacklog) < 0)
    {
        return tv_close_keep_errno(sock, TV_SOCKERR);
    }
    return sock;
}

int TV_BindTCPPort(uint16_t port, const char* ip, int ipv6)
{
    return TV_BindPort(port, TV_IPPROTO_TCP, ip, ipv6);
}

int TV_BindUDPPort(uint16_t port, const char* ip, int ipv6)
{
    return TV_BindPort(port, TV_IPPROTO_UDP, ip, ipv6);
}

// Parses the address, binds locally, connects and then raises both buffers to at least
// kAgentBufferSize. For UDP, connect only fixes the peer address and sends nothing, so success
// does not show that anyone is there.
int TV_Connect(uint16_t port, int protocol, const char* ip, int ipv6, uint32_t network_interface)
{
    const int family = ipv6 == 1 ? AF_INET6 : AF_INET;
    const bool tcp = protocol == TV_IPPROTO_TCP;
    int sock = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (sock < 0)
    {
        return TV_SOCKERR;
    }
    if (ip == nullptr || *ip == '\0')
    {
        close(sock);
        return -1;
    }

    struct sockaddr_storage local;
    struct sockaddr_storage remote;
    memset(&local, 0, sizeof(local));
    memset(&remote, 0, sizeof(remote));
    socklen_t length;
    int parsed;
    if (family == AF_INET)
    {
        auto* l4 = reinterpret_cast<struct sockaddr_in*>(&local);
        auto* r4 = reinterpret_cast<struct sockaddr_in*>(&remote);
        l4->sin_family = r4->sin_family = AF_INET;
        l4->sin_addr.s_addr = htonl(INADDR_ANY);
        r4->sin_port = htons(port);
        parsed = inet_pton(AF_INET, ip, &r4->sin_addr);
        length = sizeof(*r4);
    }
    else
    {
        auto* l6 = reinterpret_cast<struct sockaddr_in6*>(&local);
        auto* r6 = reinterpret_cast<struct sockaddr_in6*>(&remote);
        l6->sin6_family = r6->sin6_family = AF_INET6;
        l6->sin6_addr = in6addr_any;
        r6->sin6_port = htons(port);
        if (strncmp(ip, kLinkLocalPrefix, strlen(kLinkLocalPrefix)) == 0)
        {
            if (network_interface != 0)
            {
                // The same link-local address can exist on several interfaces, so the kernel needs
                // the interface index to know which link is meant.
                l6->sin6_scope_id = r6->sin6_scope_id = network_interface;
            }
            else
            {
                minfo("No network interface provided to use with link-local IPv6 address.");
            }
        }
        parsed = inet_pton(AF_INET6, ip, &r6->sin6_addr);
        length = sizeof(*r6);
    }
    // An unparsed text would otherwise connect to the all-zero address, this host.
    if (parsed != 1)
    {
        close(sock);
        errno = EINVAL;
        return -1;
    }

    // The local port was left at 0, so the kernel picks a free one, on any local address.
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&local), length) < 0)
    {
        return tv_close_keep_errno(sock, TV_SOCKERR);
    }
    if (tv_connect(sock, reinterpret_cast<struct sockaddr*>(&remote), length) != 0 || TV_SetSocketSize(sock, 0, kAgentBufferSize) < 0 || TV_SetSocketSize(sock, 1, kAgentBufferSize) < 0)
    {
        return tv_close_keep_errno(sock, TV_SOCKERR);
    }
    return sock;
}

int TV_ConnectTCP(uint16_t port, const char* ip, int ipv6, uint32_t network_interface)
{
    return TV_Connect(port, TV_IPPROTO_TCP, ip, ipv6, network_interface);
}

int TV_ConnectUDP(uint16_t port, const char* ip, int ipv6, uint32_t network_interface)
{
    return TV_Connect(port, TV_IPPROTO_UDP, ip, ipv6, network_interface);
}

int TV_AcceptTCP(int sock, char* srcip, size_t addrsize)
{
    struct sockaddr_storage peer;
    memset(&peer, 0, sizeof(peer));
    socklen_t length = sizeof(peer);
    int client;
    do
    {
        client = accept(sock, reinterpret_cast<struct sockaddr*>(&peer), &length);
    } while (client < 0 && errno == EINTR);
    if (client < 0)
    {
        return -1;
    }
    // One byte less than the array is passed on, and the test for 0 keeps the subtraction from
    // wrapping to a huge size.
    const size_t size = addrsize > 0 ? addrsize - 1 : 0;
    if (peer.ss_family == AF_INET)
    {
        get_ipv4_string(&reinterpret_cast<struct sockaddr_in*>(&peer)->sin_addr, srcip, size);
    }
    else if (peer.ss_family == AF_INET6)
    {
        get_ipv6_string(&reinterpret_cast<struct sockaddr_in6*>(&peer)->sin6_addr, srcip, size);
    }
    else
    {
        // The caller gets no descriptor in this case and could not close the connection itself.
        close(client);
        return -1;
    }
    return client;
}

int TV_SendTCP(int sock, const char* msg)
{
    const size_t length = strlen(msg);
    // An empty string counts as a failure, and nothing is sent for it.
    if (length == 0)
    {
        return TV_SOCKERR;
    }
    return tv_send_all(sock, msg, length) == length ? 0 : TV_SOCKERR;
}

int TV_SendTCPbySize(int sock, uint32_t size, const char* msg)
{
    return tv_send_all(sock, msg, size) == size ? 0 : TV_SOCKERR;
}

// Only a full queue, ENOBUFS, is tried again, after pauses of 1, 2, 3, 4 and 5 seconds. The sixth
// such failure gives up, so a call can block for about 15 seconds.
int TV_SendUDPbySize(int sock, uint32_t size, const char* msg)
{
    for (int wait = 1;; ++wait)
    {
        ssize_t n;
        do
        {
            n = send(sock, msg, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n >= 0 && static_cast<uint32_t>(n) == size)
        {
            return 0;
        }
        // A short send is not continued, because the rest would go out as a datagram of its own.
        if (n >= 0 || errno != ENOBUFS || wait > 5)
        {
            return TV_SOCKERR;
        }
        minfo("Remote socket busy, waiting %d s.", wait);
        sleep(static_cast<unsigned>(wait));
    }
}

namespace
{
ssize_t recv_retrying(int sock, char* buffer, size_t size)
{
    ssize_t n;
    do
    {
        n = recv(sock, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Returns a buffer the caller must free, or null. The memory is zeroed and at most sizet - 1 bytes
// are read, so the data always ends with a NUL: a sizet of 100 takes up to 99 bytes. The byte
// count is not returned, so data with NULs inside cannot be measured by the caller.
char* recv_new_buffer(int sock, int sizet, bool empty_is_data)
{
    if (sizet <= 0)
    {
        return nullptr;
    }
    char* buffer = TV_NET_ALLOC(1, static_cast<size_t>(sizet));
    ssize_t n = recv_retrying(sock, buffer, static_cast<size_t>(sizet) - 1);
    // Zero bytes mean a closed connection on TCP but a valid empty datagram on UDP, which is why
    // the two callers pass different flags.
    if (n < 0 || (n == 0 && !empty_is_data))
    {
        free(buffer);
        return nullptr;
    }
    return buffer;
}
} // namespace

char* TV_RecvTCP(int sock, int sizet)
{
    return recv_new_buffer(sock, sizet, false);
}

char* TV_RecvUDP(int sock, int sizet)
{
    return recv_new_buffer(sock, sizet, true);
}

// Keeps the last byte for the NUL, which is written only after data arrived; on a close or an
// error the buffer stays as it was.
int TV_RecvTCPBuffer(int sock, char* buffer, int sizet)
{
    if (sizet <= 0)
    {
        return 0;
    }
    ssize_t n = recv_retrying(sock, buffer, static_cast<size_t>(sizet) - 1);
    if (n > 0)
    {
        buffer[n] = '\0';
    }
    return static_cast<int>(n);
}

int TV_RecvConnUDP(int sock, char* buffer, int buffer_size)
{
    if (buffer_size < 0)
    {
        return 0;
    }
    ssize_t n = recv_retrying(sock, buffer, static_cast<size_t>(buffer_size));
    // An error is reported as an empty string and 0, just like an empty datagram, so callers
    // cannot tell the two apart by the result.
    if (n < 0)
    {
        buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int TV_CloseSocket(int sock)
{
    // The shutdown ends the connection even if another process or a duplicate still holds the
    // socket, which close alone would not do. Its result is ignored, as it fails on an unconnected
    // socket.
    shutdown(sock, SHUT_RDWR);
    return close(sock);
}
