// The host's source address toward the default route, for IPv4 or IPv6.
#include <daemon_clients/agent_requests.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

#ifndef IPV6_ADDR_PREFERENCES
#define IPV6_ADDR_PREFERENCES 72
#endif
#ifndef IPV6_PREFER_SRC_PUBLIC
#define IPV6_PREFER_SRC_PUBLIC 0x0002
#endif

namespace
{
// Root-server addresses: globally routed, and a datagram connect sends nothing.
constexpr const char* kProbeV4 = "198.41.0.4";
constexpr const char* kProbeV6 = "2001:503:ba3e::2:30";
constexpr uint16_t kProbePort = 53;
} // namespace

char* get_route_source_ip(int family)
{
    if (family != AF_INET && family != AF_INET6)
    {
        return nullptr;
    }
    const int sock = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        return nullptr;
    }
    struct sockaddr_storage probe {};
    socklen_t probe_length = 0;
    if (family == AF_INET)
    {
        auto* v4 = reinterpret_cast<struct sockaddr_in*>(&probe);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(kProbePort);
        inet_pton(AF_INET, kProbeV4, &v4->sin_addr);
        probe_length = sizeof(*v4);
    }
    else
    {
        const int preference = IPV6_PREFER_SRC_PUBLIC;
        setsockopt(sock, IPPROTO_IPV6, IPV6_ADDR_PREFERENCES, &preference, sizeof(preference));
        auto* v6 = reinterpret_cast<struct sockaddr_in6*>(&probe);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(kProbePort);
        inet_pton(AF_INET6, kProbeV6, &v6->sin6_addr);
        probe_length = sizeof(*v6);
    }
    struct sockaddr_storage local {};
    socklen_t local_length = sizeof(local);
    const bool ok = connect(sock, reinterpret_cast<struct sockaddr*>(&probe), probe_length) == 0 &&
                    getsockname(sock, reinterpret_cast<struct sockaddr*>(&local), &local_length) == 0 &&
                    local.ss_family == family;
    close(sock);
    if (!ok)
    {
        return nullptr;
    }
    char text[TV_IPSIZE] = "";
    if (family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const struct sockaddr_in*>(&local);
        if (v4->sin_addr.s_addr == htonl(INADDR_ANY) || get_ipv4_string(&v4->sin_addr, text, sizeof(text)) != 0)
        {
            return nullptr;
        }
    }
    else
    {
        const auto* v6 = reinterpret_cast<const struct sockaddr_in6*>(&local);
        const uint8_t* b = v6->sin6_addr.s6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||
            get_ipv6_string(&v6->sin6_addr, text, sizeof(text)) != 0)
        {
            return nullptr;
        }
    }
    return strdup(text);
}

char* get_default_source_ip(void)
{
    char* ip = get_route_source_ip(AF_INET);
    return ip ? ip : get_route_source_ip(AF_INET6);
}
